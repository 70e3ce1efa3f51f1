// Folders held open for the run, and the walk that opens one as root.
#include "platform/held.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/oserror.h"
#include "platform/path.h"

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

// The spelling of a folder as a prefix of the names in it: with its
// closing '/', "" for the current directory.
std::string as_prefix(std::string s) {
  if (s == "." || s == "./") return std::string();
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

std::string made_absolute(const std::string& prefix) {
  if (!prefix.empty() && prefix[0] == '/') return prefix;
  std::string cwd = current_dir();
  if (cwd.empty()) return prefix;
  if (cwd.back() != '/') cwd.push_back('/');
  cwd.append(prefix);
  return cwd;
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

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Root's walk: the path opened one component at a time without following
// anything, and a symbolic link on the way followed only when root owns
// it and the folder it stands in belongs to root and is writable by no
// one else. With `others` given, every other link is followed too and
// listed there instead (a look, not an open to work in). The descriptor
// of the folder (for reading), or -1 with errno (err_unsafe_link, `where`
// naming the link).
int open_as_root(const std::string& native, std::string* where,
                 std::vector<folder_way::link>* others = nullptr) {
  std::deque<std::string> rest;
  auto push_front_path = [&rest](const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= p.size()) {
      const size_t slash = p.find('/', at);
      const size_t end = slash == std::string::npos ? p.size() : slash;
      if (end > at) parts.emplace_back(p, at, end - at);
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  std::string walked = native.empty() || native[0] != '/' ? made_absolute("") : "/";
  int cur = ::open(native.empty() || native[0] != '/' ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return -1;
  push_front_path(native);
  int links = 0;
  while (!rest.empty()) {
    const std::string comp = rest.front();
    rest.pop_front();
    if (comp == ".") continue;
    const int next = ::openat(cur, comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 || ::fstat(next, &st) != 0) {
      const int err = errno;
      if (next >= 0) ::close(next);
      ::close(cur);
      errno = err;
      return -1;
    }
    std::string here = walked;
    here.append(comp);
    if (S_ISLNK(st.st_mode)) {
      struct stat folder;
      const bool safe = st.st_uid == 0 && ::fstat(cur, &folder) == 0 && folder.st_uid == 0 &&
                        !writable_by_others(folder);
      if (!safe && others != nullptr) others->push_back({here, st.st_uid});
      const bool follow = safe || others != nullptr;
      char target[PATH_MAX];
      const ssize_t n = follow ? ::readlinkat(cur, comp.c_str(), target, sizeof target - 1) : -1;
      ::close(next);
      if (!follow || n <= 0 || ++links > 40) {
        ::close(cur);
        if (where) *where = here;
        errno = !follow ? err_unsafe_link : n <= 0 ? EIO : ELOOP;
        return -1;
      }
      const std::string to(target, static_cast<size_t>(n));
      push_front_path(to);
      if (to[0] == '/') {
        ::close(cur);
        cur = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (cur < 0) return -1;
        walked.assign(1, '/');
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      ::close(cur);
      errno = ENOTDIR;
      return -1;
    }
    ::close(cur);
    cur = next;
    if (comp != "..") {
      walked = std::move(here);
      walked.push_back('/');
    } else if (walked.size() > 1) {
      walked.erase(walked.rfind('/', walked.size() - 2) + 1);
    }
  }
  const int fd = ::openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = errno;
  ::close(cur);
  errno = err;
  return fd;
}

}  // namespace

int hold_folder(std::string_view dos_dir, held_folder& out, std::string* where) {
  if (const held_folder* h = held_folder_of(dos_dir)) {
    out = *h;
    return 0;
  }
  const std::string composed = as_prefix(native_form(dos_dir));
  const std::string found = as_prefix(dos_dir.empty() ? std::string() : resolve_path(dos_dir));
  const std::string opened = found.empty() ? std::string(".") : found;
  const int fd = ::geteuid() == 0 ? open_as_root(opened, where)
                                  : ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != 0 ? errno : EIO;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  auto k = std::make_unique<kept_folder>();
  k->dos = std::string(dos_dir);
  k->folder = {fd, st.st_uid, st.st_gid, st.st_mode, made_absolute(found)};
  out = k->folder;
  held.kept.push_back(std::move(k));
  const char* on_disk = kept_text(found);
  for (const std::string& s : {composed, found, made_absolute(composed), made_absolute(found)})
    add_spelling(s, fd, on_disk);
  return 0;
}

folder_way look_at_folder(std::string_view dos_dir) {
  folder_way w;
  const std::string found = as_prefix(dos_dir.empty() ? std::string() : resolve_path(dos_dir));
  w.path = made_absolute(found);
  const std::string opened = found.empty() ? std::string(".") : found;
  std::string where;
  const int fd = ::geteuid() == 0 ? open_as_root(opened, &where, &w.links)
                                  : ::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    w.error = errno != 0 ? errno : EIO;
    if (fd >= 0) ::close(fd);
    return w;
  }
  ::close(fd);
  w.uid = st.st_uid;
  w.gid = st.st_gid;
  w.mode = st.st_mode;
  return w;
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
