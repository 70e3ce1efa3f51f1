// printf-style composition into a string of whatever length it takes, so
// that no name, number or directory can overrun a buffer.
#pragma once
#include <string>

namespace orph {

std::string str_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orph
