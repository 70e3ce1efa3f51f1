// Little-endian field access into record images.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orph {

inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_u16(p)); }
inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t get_i32(const uint8_t* p) { return static_cast<int32_t>(get_u32(p)); }
inline int8_t get_i8(const uint8_t* p) { return static_cast<int8_t>(p[0]); }

inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_i16(uint8_t* p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
inline void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_i32(uint8_t* p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }
inline void put_i8(uint8_t* p, int8_t v) { p[0] = static_cast<uint8_t>(v); }

// A fixed character area, copied whole (its undefined tail included).
template <size_t N>
void put_chars(uint8_t* p, const std::array<char, N>& a) {
  std::memcpy(p, a.data(), N);
}
template <size_t N>
void get_chars(const uint8_t* p, std::array<char, N>& a) {
  std::memcpy(a.data(), p, N);
}

// Fixed text: an N-byte area holding a text of at most N - 1 characters
// and its NUL. Reading takes the characters up to the first NUL and never
// more than N - 1 of them, so an area without a NUL cannot run past its end.
template <size_t N>
std::string fixed_text(const std::array<char, N>& a) {
  static_assert(N > 0);
  size_t n = 0;
  while (n < N - 1 && a[n] != '\0') ++n;
  return std::string(a.data(), n);
}

// Stores s, cut to N - 1 characters (or at a NUL it holds), and its NUL.
// The bytes after the NUL keep what they held, as a C string copy leaves
// them; in a fresh, zeroed record the field ends up NUL padded.
template <size_t N>
void set_fixed_text(std::array<char, N>& a, std::string_view s) {
  static_assert(N > 0);
  size_t n = std::min(s.size(), N - 1);
  const size_t nul = s.substr(0, n).find('\0');
  if (nul != std::string_view::npos) n = nul;
  std::copy_n(s.data(), n, a.data());
  a[n] = '\0';
}

// Length-prefixed text: a length byte, then an N-character area of which
// only the first `len` characters are text (no terminator). The length
// byte is never trusted beyond the area: it is clamped to 0..N, and a
// negative one (a byte of 128 or more) reads as empty.
template <size_t N>
std::string_view prefixed_view(int8_t len, const std::array<char, N>& a) {
  const size_t n = len <= 0 ? 0 : std::min(static_cast<size_t>(len), N);
  return std::string_view(a.data(), n);
}
template <size_t N>
std::string prefixed_text(int8_t len, const std::array<char, N>& a) {
  return std::string(prefixed_view(len, a));
}

// Stores s, cut to the area (and to 127, the largest length the byte
// holds), sets len to its length and fills the rest of the area with NULs.
template <size_t N>
void set_prefixed_text(int8_t& len, std::array<char, N>& a, std::string_view s) {
  const size_t n = std::min({s.size(), N, size_t{127}});
  a.fill('\0');
  std::copy_n(s.data(), n, a.data());
  len = static_cast<int8_t>(n);
}

}  // namespace orph
