#include "platform/base/format.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace orph {

// Formats into a string of exactly the length the text needs: most texts
// fit a buffer on the stack and are formatted once; a longer one is
// formatted again into a string of its measured length. A format error
// gives the empty string.
std::string str_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The buffer of a std::string holds size()+1 bytes, room for the NUL.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string& append_padded(std::string& out, std::string_view s, size_t width) {
  s = s.substr(0, s.find('\0'));
  s = s.substr(0, width);
  out.append(s);
  out.append(width - s.size(), ' ');
  return out;
}

std::string& append_padded(std::string& out, long long v, size_t width) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  const size_t n = static_cast<size_t>(r.ptr - digits);
  out.append(digits, n);
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace orph
