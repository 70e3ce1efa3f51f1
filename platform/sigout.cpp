#include "platform/sigout.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace pf {

void write_stdout_now(const char* bytes) noexcept {
  const int saved = errno;  // the interrupted code may be about to read it
  size_t left = std::strlen(bytes);
  while (left > 0) {
    const ssize_t r = ::write(1, bytes, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    bytes += r;
    left -= static_cast<size_t>(r);
  }
  errno = saved;
}

}  // namespace pf
