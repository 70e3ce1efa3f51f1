// Replacing a file whole through a temporary beside it.
#include "platform/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/account.h"
#include "platform/fdio.h"
#include "platform/file.h"
#include "platform/oserror.h"
#include "platform/path.h"
#include "platform/resolve.h"
#include "platform/sysio.h"

namespace pf {

namespace {

// errno, or EIO when the failing step left none (a short write).
int failure() { return errno != 0 ? errno : EIO; }

// Makes the temporary; -1 with errno when it cannot be made.
int make_temp(const std::string& temp, const replace_how& how) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    (how.exclusive ? O_EXCL : O_TRUNC);
  const mode_t asked = how.exclusive && how.mode >= 0 ? 0600 : 0666;
  const int fd = open_retrying(temp.c_str(), flags, asked);
  if (fd >= 0 && how.mode < 0) give_to_folder_owner(fd, temp.c_str(), how.exclusive, asked);
  return fd;
}

// The file a rename is to replace must be a plain file with no other name
// (and root's, for a program that runs as root): a link or a FIFO planted
// in its place is left as it is. A name with nothing there is fine.
bool fit_to_replace(const std::string& target) {
  struct stat st;
  if (sys.lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode))
    errno = S_ISLNK(st.st_mode) ? err_symlink : S_ISDIR(st.st_mode) ? EISDIR : err_not_regular;
  else if (st.st_nlink != 1)
    errno = err_links;
  else if (running_as_root() && st.st_uid != 0)
    errno = err_not_roots;
  else
    return true;
  return false;
}

// Writes the bytes into the temporary, gives it its group and permissions
// (through its descriptor, so that no name is looked up again), syncs and
// closes it (the descriptor is closed whatever happens). True when all of
// that worked.
bool fill_temp(int fd, std::string_view bytes, const replace_how& how) {
  const bool ok =
      write_all(fd, bytes.data(), bytes.size()) == bytes.size() &&
      (how.group < 0 ||
       sys.fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(how.group)) == 0) &&
      (how.mode < 0 || sys.fchmod(fd, static_cast<mode_t>(how.mode)) == 0) && sys.fsync(fd) == 0;
  if (!ok) {
    close_keeping_errno(fd);
    return false;
  }
  return sys.close(fd) == 0;
}

// True when this account may give a file of its own the group gid: root
// may give any, another account the groups it is a member of.
bool may_give_group(gid_t gid) {
  if (running_as_root() || gid == working_gid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// For like_target: the terms the file at `target` sets for its
// replacement (its permission bits and group into `use`); false, with
// errno err_write_protected, when its bits deny this account writing it.
// A name with nothing there sets no terms, and neither does one that
// fit_to_replace refuses: the rename step refuses it, named for what it
// is (a planted link is no write-protected file).
bool take_terms(const std::string& target, replace_how& use) {
  if (!fit_to_replace(target)) return true;
  struct stat st;
  if (sys.lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (!bits_let_write(st)) {
    errno = err_write_protected;
    return false;
  }
  // The permission bits proper: a set-id bit has no place on a data file.
  use.mode = static_cast<int>(st.st_mode & 0777);
  use.group = may_give_group(st.st_gid) ? static_cast<long>(st.st_gid) : -1;
  return true;
}

// Syncs the folder that holds `native`, so that a rename into it is on the
// device. Failures are ignored: the rename itself has happened.
void sync_folder_of(const std::string& native) {
  std::string dir, base;
  split_path(native, dir, base);
  const int fd = sys.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  sys.fsync(fd);
  sys.close(fd);
}

}  // namespace

bool rename_over(const std::string& from, const std::string& to) {
  if (sys.rename(from.c_str(), to.c_str()) != 0) return false;
  sync_folder_of(to);
  return true;
}

bool bits_let_write(const struct stat& st) {
  if (running_as_root() || st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (may_give_group(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

bool write_protected(std::string_view dos_fn) {
  const std::string native = resolve_path(dos_fn);
  struct stat st;
  if (native.empty() || sys.lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (bits_let_write(st)) return false;
  errno = err_write_protected;
  return true;
}

int replace_native(const std::string& target, const std::string& temp, std::string_view bytes,
                   const replace_how& how, replace_step* failed_at) {
  replace_step step = replace_step::judge_target;
  replace_how use = how;
  errno = 0;
  if (!how.like_target || take_terms(target, use)) {
    step = replace_step::make_temp;
    errno = 0;
    const int fd = make_temp(temp, use);
    if (fd >= 0) {
      step = replace_step::fill_temp;
      errno = 0;
      if (fill_temp(fd, bytes, use)) {
        step = replace_step::put_in_place;
        errno = 0;
        if (fit_to_replace(target) && rename_over(temp, target)) step = replace_step::none;
      }
    }
  }
  if (failed_at) *failed_at = step;
  if (step == replace_step::none) return 0;
  const int err = failure();
  // No temporary was made for a target refused first, and one made
  // exclusively that could not be made is another's.
  const bool remove_temp = step == replace_step::fill_temp || step == replace_step::put_in_place ||
                           (step == replace_step::make_temp && !how.exclusive);
  if (remove_temp) sys.unlink(temp.c_str());
  return err;
}

std::string unforeseen_temp(std::string_view dos_temp) {
  std::string native = resolve_path(dos_temp);
  if (native.empty()) return native;
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    r = (static_cast<uint64_t>(ts.tv_nsec) << 24 ^ static_cast<uint64_t>(ts.tv_sec) ^
         static_cast<uint64_t>(::getpid()) << 40) * 0x9E3779B97F4A7C15ull;
  }
  char hex[18] = ".";
  for (int i = 0; i < 16; ++i) hex[1 + i] = "0123456789abcdef"[(r >> (60 - 4 * i)) & 0xF];
  return native + hex;
}

int replace_through_temp(std::string_view dos_fn, std::string_view dos_temp, std::string_view bytes,
                         bool* at_temp, void (*on_temp)(const std::string& native_temp)) {
  const std::string temp = unforeseen_temp(dos_temp);
  const std::string target = resolve_path(dos_fn);
  replace_step step = replace_step::make_temp;
  if (on_temp && !temp.empty()) on_temp(temp);
  const int err =
      temp.empty() || target.empty()
          ? ENOENT
          : replace_native(target, temp, bytes, {.exclusive = true, .like_target = true}, &step);
  if (at_temp)
    *at_temp = err != 0 && (step == replace_step::make_temp || step == replace_step::fill_temp);
  return err;
}

}  // namespace pf
