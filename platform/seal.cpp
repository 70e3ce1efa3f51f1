// The executable seal. Trailer layout, 24 bytes after the body:
//   0  8  magic "ORPHSEAL"
//   8  8  body length, little-endian (low 32 bits, then high 32 bits)
//  16  4  CRC-32 of the body, little-endian
//  20  4  reserved, 0
#include "platform/seal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sys.h"

namespace pf {

namespace {

constexpr char seal_magic[8] = {'O', 'R', 'P', 'H', 'S', 'E', 'A', 'L'};

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

std::string make_trailer(std::string_view body) {
  uint8_t t[seal_trailer_size] = {};
  std::memcpy(t, seal_magic, sizeof seal_magic);
  const uint64_t len = body.size();
  orph::put_u32(t + 8, static_cast<uint32_t>(len));
  orph::put_u32(t + 12, static_cast<uint32_t>(len >> 32));
  orph::put_u32(t + 16, crc32(body));
  orph::put_u32(t + 20, 0);
  return std::string(reinterpret_cast<const char*>(t), sizeof t);
}

bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), bytes.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return true;
}

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  uint32_t c = ~crc;
  for (char ch : bytes) c = crc_table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::string seal_image(std::string_view body) {
  std::string out(body);
  out += make_trailer(body);
  return out;
}

bool seal_ok(std::string_view image) {
  if (image.size() < seal_trailer_size) return false;
  const size_t body_len = image.size() - seal_trailer_size;
  const auto* t = reinterpret_cast<const uint8_t*>(image.data() + body_len);
  if (std::memcmp(t, seal_magic, sizeof seal_magic) != 0) return false;
  const uint64_t len = static_cast<uint64_t>(orph::get_u32(t + 8)) |
                       (static_cast<uint64_t>(orph::get_u32(t + 12)) << 32);
  if (len != body_len) return false;
  if (orph::get_u32(t + 20) != 0) return false;
  return orph::get_u32(t + 16) == crc32(image.substr(0, body_len));
}

bool self_check() {
  const std::string self = self_path();
  if (self.empty()) return false;
  std::optional<std::string> image = read_whole(self);
  return image && seal_ok(*image);
}

bool seal_file(const std::string& native_path, std::string& error) {
  std::optional<std::string> image = read_whole(native_path);
  if (!image) {
    error = "cannot read " + native_path;
    return false;
  }
  std::string_view body = *image;
  if (seal_ok(body)) body.remove_suffix(seal_trailer_size);
  std::string sealed = seal_image(body);
  if (sealed == *image) return true;  // already sealed as it is

  struct stat st;
  if (::stat(native_path.c_str(), &st) != 0) {
    error = "cannot stat " + native_path;
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  const std::string tmp = native_path + ".seal." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + tmp;
    return false;
  }
  bool ok = write_all_fd(fd, sealed) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), native_path.c_str()) == 0) {
    std::string dir, base;
    split_path(native_path, dir, base);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }
  ::unlink(tmp.c_str());
  error = "cannot write " + native_path;
  return false;
}

}  // namespace pf
