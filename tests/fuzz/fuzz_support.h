// Shared set-up of the fuzz targets: a scratch directory of the process's
// own, the console's output swallowed, no keyboard, and a check that stops
// the run with a message (libFuzzer then keeps the input that did it).
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/screen.h"
#include "platform/test_hooks.h"

namespace fz {

#define FZ_CHECK(cond, what)                                                       \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// The console writes nowhere; every key read finds the end of input.
inline void quiet_console() {
  pf::set_out_sink([](std::string_view) {});
  pf::set_err_sink([](std::string_view) {});
  pf::set_tty_sink([](std::string_view) {});
  pf::set_key_source([](int) { return pf::key_eof; });
}

// A directory for this process, made once and emptied on request; removed
// when the process ends normally. In memory (/dev/shm) where there is one:
// the night target makes a hundred file calls per input.
struct scratch {
  std::filesystem::path root;
  scratch() {
    char shm[] = "/dev/shm/orphfuzz.XXXXXX";
    char tmp[] = "/tmp/orphfuzz.XXXXXX";
    if (::mkdtemp(shm))
      root = shm;
    else if (::mkdtemp(tmp))
      root = tmp;
    else
      std::abort();
  }
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Removes everything inside root.
  void empty() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec))
      std::filesystem::remove_all(e.path(), ec);
  }
};

inline scratch& dir() {
  static scratch s;
  return s;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  FZ_CHECK(f != nullptr, "cannot write a scratch file");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::string out;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline int16_t i16(std::string_view s, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
inline uint32_t u32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace fz
