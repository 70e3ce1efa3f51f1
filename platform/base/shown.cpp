#include "platform/base/shown.h"

#include <algorithm>

namespace orph {

std::string shown_text(std::string s) {
  // Most texts hold none: the scan stops at the end without a write.
  auto at = std::find_if(s.begin(), s.end(), is_control_byte);
  for (; at != s.end(); at = std::find_if(at + 1, s.end(), is_control_byte)) *at = '?';
  return s;
}

}  // namespace orph
