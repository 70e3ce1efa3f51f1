// Opening a folder to hold it, and the walk that opens one as root.
#include "platform/hold.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/held.h"
#include "platform/oserror.h"
#include "platform/path.h"
#include "platform/resolve.h"

namespace pf {

namespace {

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
  out = {fd, st.st_uid, st.st_gid, st.st_mode, made_absolute(found)};
  keep_held_folder(dos_dir, out, found,
                   {composed, found, made_absolute(composed), made_absolute(found)});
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

}  // namespace pf
