// A replacement survives a crash whole: the temporary's bytes are synced
// before it is renamed over the file, and the file's folder is synced
// after the rename, so that after a power cut the name leads either to the
// old file or to the new one with all its bytes. The system-call table is
// swapped for one that records, in order, each rename and each sync with
// the file or folder its descriptor stands for.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/replace.h"
#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

struct call {
  std::string what;  // "fsync" or "rename"
  std::string path;  // what the synced descriptor stands for; a rename's source
  std::string to;    // a rename's target
};
std::vector<call> recorded;

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

int recording_fsync(int fd) {
  char link[64], target[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  recorded.push_back({"fsync", target, ""});
  return pf::real_syscalls().fsync(fd);
}

int recording_rename(const char* from, const char* to) {
  recorded.push_back({"rename", real_path(from), ""});
  const int r = pf::real_syscalls().rename(from, to);
  recorded.back().to = real_path(to);
  return r;
}

// Runs f with the recording table in place; the calls it made.
std::vector<call> record(const std::function<void()>& f) {
  recorded.clear();
  pf::file_syscalls t = pf::real_syscalls();
  t.fsync = recording_fsync;
  t.rename = recording_rename;
  pf::sys = t;
  f();
  pf::sys = pf::real_syscalls();
  return recorded;
}

// Where in calls the first call of `what` on `path` is (-1: none).
long index_of(const std::vector<call>& calls, const std::string& what, const std::string& path) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].what == what && calls[i].path == path) return static_cast<long>(i);
  return -1;
}

std::string describe(const std::vector<call>& calls) {
  std::string s;
  for (const call& c : calls) s += "  " + c.what + " " + c.path + (c.to.empty() ? "" : " -> " + c.to) + "\n";
  return s;
}

TEST(Replacement, TheNewBytesAreSyncedBeforeTheRenameAndTheFolderAfterIt) {
  struct row {
    const char* what;
    // Replaces sub/T.DAT from the file sub/T.TMP (which it writes itself
    // when `writes_temp`); 0 when it worked.
    std::function<int(const ptest::scratch&)> replace;
    bool writes_temp;
  } rows[] = {
      {"replace_native",
       [](const ptest::scratch& s) {
         return pf::replace_native(s / "sub/T.DAT", s / "sub/T.TMP", "new bytes");
       },
       true},
      {"replace_native, exclusive, with permissions",
       [](const ptest::scratch& s) {
         return pf::replace_native(s / "sub/T.DAT", s / "sub/T.TMP", "new bytes",
                                   {.exclusive = true, .mode = 0640});
       },
       true},
      {"rename_over",
       [](const ptest::scratch& s) { return pf::rename_over(s / "sub/T.TMP", s / "sub/T.DAT") ? 0 : errno; },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ptest::scratch s;
    s.dir("sub");
    s.file("sub/T.DAT", "old");
    if (!r.writes_temp) s.file("sub/T.TMP", "new bytes");
    // The folder is a subfolder of the current directory's: the one synced
    // must be the file's own.
    const std::string folder = real_path(s / "sub");
    const std::string temp = folder + "/T.TMP", target = folder + "/T.DAT";
    int err = -1;
    const std::vector<call> calls = record([&] { err = r.replace(s); });
    ASSERT_EQ(err, 0);
    EXPECT_EQ(ptest::slurp(target), "new bytes");

    const long renamed = index_of(calls, "rename", temp);
    ASSERT_GE(renamed, 0) << describe(calls);
    EXPECT_EQ(calls[static_cast<size_t>(renamed)].to, target);
    if (r.writes_temp) {
      const long file_synced = index_of(calls, "fsync", temp);
      EXPECT_GE(file_synced, 0) << "the temporary was never synced\n" << describe(calls);
      EXPECT_LT(file_synced, renamed) << describe(calls);
    }
    // The sync of the folder that comes after the rename.
    long folder_synced = -1;
    for (size_t i = static_cast<size_t>(renamed) + 1; i < calls.size() && folder_synced < 0; ++i)
      if (calls[i].what == "fsync" && calls[i].path == folder) folder_synced = static_cast<long>(i);
    EXPECT_GE(folder_synced, 0) << "the folder was not synced after the rename\n" << describe(calls);
  }
}

}  // namespace
