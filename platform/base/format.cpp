#include "platform/base/format.h"

#include <cstdarg>
#include <cstdio>

namespace orph {

// Formats into a string of exactly the length the text needs: a first pass
// measures, a second pass fills. A format error gives the empty string.
std::string str_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The buffer of a std::string holds size()+1 bytes, room for the NUL.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

}  // namespace orph
