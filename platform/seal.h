// The executable seal: a checksum over the parts of a program's file that
// are loaded and run, so that a program can tell that what it runs from
// was altered or cut short.
//
// The checksum covers the bytes of the loadable segments (PT_LOAD) of the
// ELF executable and their program headers, nothing else. Symbol tables,
// debug sections and comments lie outside those segments, so strip,
// objcopy --strip-debug and the distributions' packaging tools leave a
// sealed program valid, while a patched instruction, string or initial
// data value is still caught. The checksum is kept inside the program
// itself, in a 32-byte slot of its read-only data, which the seal tool
// fills in place after linking; the slot's value bytes count as zero when
// the checksum is computed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 compute it): with the
// processor's CRC instruction where it has one, else by tables. `crc` is
// the checksum of the bytes before, to continue it.
uint32_t crc32c(std::string_view bytes, uint32_t crc = 0);
// The same checksum by tables alone, whatever the processor.
uint32_t crc32c_by_table(std::string_view bytes, uint32_t crc = 0);

constexpr size_t seal_slot_size = 32;
// The 16 bytes that open the slot; the slot is found by searching the
// loaded bytes for them. Read from this program's own (unsealed or sealed)
// slot, so that the bytes exist only once in a program's file.
std::string seal_tag();

// The checksum over the loaded bytes of an ELF image, its slot's value
// bytes and the section-header fields of its ELF header taken as zero.
// Empty with `error` set when the image is no little-endian ELF file, a
// segment runs past its end, or the slot is missing or not unique.
struct seal_layout {
  size_t slot = 0;      // file offset of the slot
  uint32_t crc = 0;     // checksum as computed
  uint32_t covered = 0; // bytes of segment data the checksum covers
};
std::optional<seal_layout> seal_measure(std::string_view image, std::string& error);

// The image with its slot filled in (sealing a sealed image changes
// nothing); empty with `error` set when seal_measure() refuses it.
std::optional<std::string> seal_image(std::string_view image, std::string& error);

// True when the image's slot holds the checksum of its loaded bytes.
bool seal_ok(std::string_view image);

enum class seal_state { ok, altered, unreadable };
struct self_check_result {
  seal_state state = seal_state::altered;
  std::string path;  // the program file, as far as it is known
  int error = 0;     // errno, for unreadable
};
// Checks the program file read from `open_path` (for the running program
// /proc/self/exe, so that a file replaced or deleted since the start is
// still the one checked); `shown_path` names it in messages (open_path
// when empty).
self_check_result check_program_file(const std::string& open_path,
                                     const std::string& shown_path);
// Checks the running program's own file. The programs say what a failed
// check found (console/info_request.h).
self_check_result self_check();

// Seals the file at native_path in place: the new image goes to a
// temporary file in the same directory, gets the file's permissions and
// replaces it by rename. On failure the file is left as it was and
// `error` says why.
bool seal_file(const std::string& native_path, std::string& error);

}  // namespace pf
