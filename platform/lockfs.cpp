#include "platform/lockfs.h"

#include "platform/sysio.h"

namespace pf {

bool unlink_native(const char* native_path) noexcept {
  if (native_path == nullptr || native_path[0] == '\0') return false;
  return sys.unlink(native_path) == 0;
}

}  // namespace pf
