// A FUSE mount for tests: bindfs shows folder `under` at `mnt`, as a board
// whose nodes share LORD's folder through FUSE would have it. A change made
// in `under` is a change made by another node through another path: no
// notification of it reaches a watch on `mnt`. Where no mount can be made
// (no bindfs, no /dev/fuse, not root) `why_not` says why.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace ftest {

struct fuse_mount {
  std::string under, mnt, why_not;
  bool ok = false;

  // Mounts base/under at base/mnt; base is a fresh scratch directory.
  explicit fuse_mount(const std::string& base) : fuse_mount(base + "/under", base + "/mnt") {}
  // Mounts folder `from` at `at` (both made when missing).
  fuse_mount(const std::string& from, const std::string& at) : under(from), mnt(at) {
    if (::geteuid() != 0) {
      why_not = "FUSE mounts need root here";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "no /dev/fuse";
      return;
    }
    ::mkdir(under.c_str(), 0755);
    ::mkdir(mnt.c_str(), 0755);
    const char* argv[] = {"bindfs", "--no-allow-other", under.c_str(), mnt.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "bindfs", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      why_not = "bindfs is not installed";
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    struct statfs fs;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::statfs(mnt.c_str(), &fs) != 0 ||
        static_cast<uint32_t>(fs.f_type) != 0x65735546u) {
      why_not = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "bindfs is not installed"
                                                               : "bindfs could not mount";
      return;
    }
    ok = true;
  }
  ~fuse_mount() {
    if (ok) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  fuse_mount(const fuse_mount&) = delete;
  fuse_mount& operator=(const fuse_mount&) = delete;
};

// A FUSE daemon renames a file deleted while it is open to ".fuse_hidden..."
// and deletes it when the file's close reaches it, which the kernel sends
// after close() has returned. Waits until no such file is left in folder
// `dir` (the daemon deletes each for certain); false after `seconds`.
inline bool hidden_files_gone(const std::string& dir, int seconds = 30) {
  for (long waited_ms = 0; waited_ms <= seconds * 1000L; waited_ms += 5) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool hidden = false;
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(".fuse_hidden", 0) == 0) hidden = true;
    ::closedir(d);
    if (!hidden) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace ftest
