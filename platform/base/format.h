// printf-style composition into a string of whatever length it takes, so
// that no name, number or directory can overrun a buffer.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orph {

std::string str_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends what "%-W.Ws" makes of s (W = width): s up to its first NUL, cut
// to width bytes, padded with spaces to width. Returns out.
std::string& append_padded(std::string& out, std::string_view s, size_t width);
// Appends what "%-Wlld" makes of v: its decimal digits, padded with spaces
// to width. Returns out.
std::string& append_padded(std::string& out, long long v, size_t width);

}  // namespace orph
