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

}  // namespace pf
