// ORPHAN.CFG: one 357-byte configrec, shared by both programs and the door.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace orph {

constexpr size_t configrec_size = 357;
constexpr size_t cfg_text_size = 81;  // 80 characters and the NUL

namespace cfg_off {
constexpr size_t day = 0, firstrun = 2, added = 4, add_path = 6;
constexpr size_t lord_dir = 8, or_dir = 89, sysop_name = 170, bbs_name = 251;
constexpr size_t reserved = 332, reserved_size = 25;
}  // namespace cfg_off
static_assert(cfg_off::reserved + cfg_off::reserved_size == configrec_size);
static_assert(cfg_off::or_dir == cfg_off::lord_dir + cfg_text_size);

using cfg_text = std::array<char, cfg_text_size>;

struct configrec {
  int16_t day = 0;
  int16_t firstrun = 0;
  int16_t added = 0;
  int16_t add_path = 0;
  cfg_text lord_dir{};
  cfg_text or_dir{};
  cfg_text sysop_name{};
  cfg_text bbs_name{};
  std::array<uint8_t, cfg_off::reserved_size> reserved{};
};

void encode_config(const configrec& c, uint8_t* out /* configrec_size */);
configrec decode_config(const uint8_t* in /* configrec_size */);

// The text of a field: up to its first NUL, and never more than 80 bytes
// (a field with no NUL reads as its first 80 bytes).
std::string text_of(const cfg_text& f);
// Stores s (cut to 80 bytes) and its NUL; the bytes after the NUL keep what
// they held, as a C string copy leaves them.
void set_text(cfg_text& f, std::string_view s);

// Defaults of a new record made by the setup program.
configrec default_config();

// The name both programs load from the current directory.
constexpr const char* config_name = "ORPHAN.CFG";

// The record image as it lies on disk.
using cfg_image = std::array<uint8_t, configrec_size>;
cfg_image image_of(const configrec& c);

// What a read of a copy came to.
enum class cfg_read {
  read,     // the file's bytes are in img (a short file's, as far as it goes)
  missing,  // the file could not be opened (errno tells why)
  failed,   // the file opened but a read failed (errno tells why): img holds
            // nothing to trust, and nothing may be saved from it
};

// Reads up to configrec_size bytes of the file fn into img (the bytes past
// what the file holds are left as they are) and returns the count in got.
cfg_read read_config_image(std::string_view fn, cfg_image& img, size_t& got);

// What a load of ORPHAN.CFG (or another copy) came to.
enum class cfg_state {
  record,      // the file held at least one byte: record holds it (bytes past
               // the file's end read as zeros)
  missing,     // nothing is there under the name (error tells why the open failed)
  empty,       // a file of no bytes
  unreadable,  // a file that could not be opened or read (error tells why):
               // nothing of it may be taken, nor saved over it
  not_a_file,  // something other than a file is there (a directory: error is
               // EISDIR; else the open's errno)
};
struct cfg_load {
  cfg_state state;
  configrec record;  // the decoded record; all zeros unless the file was read
  int error;         // 0 for record and empty, else the errno (EIO when none)
  size_t got;        // the bytes read (at most configrec_size)
  bool opened;       // the file opened (unreadable: the read after it failed)
};
// Loads the record of the file dos_name (read_config_image), telling what
// is there when it cannot: each program decides what each state means.
cfg_load load_config(std::string_view dos_name);

// Writes the record at offset 0 of an already opened copy; the rest of a
// longer file is left as it was. False when f is empty or the write failed.
bool write_config_image(const std::optional<pf::file>& f, const cfg_image& img);

// "%sORPHAN.CFG" with the directory dir.
std::string config_copy_name(const cfg_text& dir);

// The separator a directory text takes: a backslash when it is written the
// DOS way (it holds a backslash or starts with a drive prefix), else '/'.
char dir_separator(std::string_view dir);
// The directory text as stored: one separator appended when it is not
// empty and does not already end in a backslash or '/'. Empty stays empty (the
// current directory).
std::string with_trailing_separator(std::string_view dir);
// A file name in a stored directory: dir, its separator when it lacks one,
// then name. An empty dir gives the bare name (the current directory).
// Every name composed from lord_dir or or_dir goes through here.
std::string dir_file(std::string_view dir, std::string_view name);
std::string dir_file(const cfg_text& dir, std::string_view name);

// A configured folder (LORD's or the add-on's) on a DOS drive that no
// ORPH_DRIVE_<letter> maps, and which is no folder where the drive is
// dropped (C:\LORD\ as /LORD/): the line that names the folder, the drive
// and the setting to make, for the program that then leaves the folders
// alone; "" when every configured folder is fine so.
std::string unmapped_drive_text(const configrec& c);
// The same for one folder text.
std::string unmapped_drive_text(std::string_view dos_dir);

// Each program decides what a missing or unreadable copy means, and saves
// the record its own way: the night writes over existing copies only, the
// setup program replaces them.

}  // namespace orph
