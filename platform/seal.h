// The executable seal: a trailer appended after linking that carries a
// checksum over every byte before it, so that a program can tell that its
// own file was altered or cut short.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

constexpr size_t seal_trailer_size = 24;

// CRC-32 (IEEE, reflected, as zlib computes it).
uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

// body followed by its trailer.
std::string seal_image(std::string_view body);

// True when image ends in a trailer whose length and checksum match the
// bytes before it.
bool seal_ok(std::string_view image);

// Checks the running program's own file.
bool self_check();

// Rewrites the file at native_path as seal_image() of its body; an
// existing valid seal is taken off first, so sealing twice changes
// nothing. The new image goes to a temporary file in the same directory,
// gets the file's permissions and replaces it by rename. On failure the
// file is left as it was and `error` says why.
bool seal_file(const std::string& native_path, std::string& error);

}  // namespace pf
