// The table of the folders held open for the run.
#include "platform/held.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pf {

namespace {

struct spelling {
  const char* text = nullptr;  // ends in '/', or "" for bare names
  size_t size = 0;
  int fd = -1;
  const char* found = nullptr;  // the folder's spelling on disk, as resolve_path gives it
};
constexpr int max_spellings = 32;

struct kept_folder {
  std::string dos;  // the DOS name it was held by
  held_folder folder;
};

// The held folders and their spellings. The lookup (held_at) may run in a
// signal handler: it reads whole entries only, counted once they are
// complete, and the spellings' texts are never freed while counted (they
// are kept for the run).
struct held_state {
  spelling spellings[max_spellings];
  volatile sig_atomic_t spelling_count = 0;
  std::vector<std::unique_ptr<kept_folder>> kept;
  std::vector<std::unique_ptr<const std::string>> texts;

  // At exit the lookup stops before the texts go.
  ~held_state() { spelling_count = 0; }
};
constinit held_state held;

// Keeps a text for the run; the returned pointer stays valid.
const char* kept_text(std::string text) {
  held.texts.push_back(std::make_unique<const std::string>(std::move(text)));
  return held.texts.back()->c_str();
}

void add_spelling(const std::string& prefix, int fd, const char* found) {
  for (int i = 0; i < held.spelling_count; ++i) {
    const spelling& s = held.spellings[i];
    if (s.size == prefix.size() && std::memcmp(s.text, prefix.data(), prefix.size()) == 0) return;
  }
  if (held.spelling_count >= max_spellings) return;
  spelling& s = held.spellings[held.spelling_count];
  s.text = kept_text(prefix);
  s.size = prefix.size();
  s.fd = fd;
  s.found = found;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held.spelling_count = held.spelling_count + 1;
}

}  // namespace

void keep_held_folder(std::string_view dos_dir, const held_folder& folder, const std::string& found,
                      std::initializer_list<std::string> spellings) {
  auto k = std::make_unique<kept_folder>();
  k->dos = std::string(dos_dir);
  k->folder = folder;
  held.kept.push_back(std::move(k));
  const char* on_disk = kept_text(found);
  for (const std::string& s : spellings) add_spelling(s, folder.fd, on_disk);
}

const held_folder* held_folder_of(std::string_view dos_dir) {
  for (const auto& k : held.kept)
    if (k->dos == dos_dir) return &k->folder;
  return nullptr;
}

at_name held_at(const char* path) noexcept {
  const char* slash = std::strrchr(path, '/');
  const size_t dir_size = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  const int n = held.spelling_count;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (int i = 0; i < n; ++i) {
    const spelling& s = held.spellings[i];
    if (s.size != dir_size || std::memcmp(s.text, path, dir_size) != 0) continue;
    const char* name = path + dir_size;
    return {s.fd, name[0] == '\0' ? "." : name, true};
  }
  return {AT_FDCWD, path, false};
}

bool spell_as_held(std::string& native) {
  const size_t slash = native.rfind('/');
  const size_t dir_size = slash == std::string::npos ? 0 : slash + 1;
  for (int i = 0; i < held.spelling_count; ++i) {
    const spelling& s = held.spellings[i];
    if (s.size != dir_size || native.compare(0, dir_size, s.text, s.size) != 0) continue;
    native.replace(0, dir_size, s.found);
    return true;
  }
  return false;
}

void release_held_folders() {
  held.spelling_count = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (const auto& k : held.kept) ::close(k->folder.fd);
  held.kept.clear();
}

}  // namespace pf
