// Reading a folder's names: every entry once over several blocks, a stop
// asked for by the caller, and a folder that cannot be read.
#include "platform/folder.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

TEST(ReadFolder, GivesEveryNameOnceOverSeveralBlocks) {
  ptest::scratch s;
  std::set<std::string> made;
  // Long names, so that the listing takes more than one 128 KiB block.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = "entry-" + std::to_string(i) + std::string(50, 'x');
    s.file(n);
    made.insert(n);
  }
  s.dir("sub");
  made.insert("sub");
  std::multiset<std::string> seen;
  pf::install_fault({pf::sys_kind::dir, 0, 0, false});  // counts only
  EXPECT_TRUE(pf::read_folder(s.path + "/", [&](std::string_view n) {
    seen.emplace(n);
    return true;
  }));
  const int64_t calls = pf::calls_made(pf::sys_kind::dir);
  pf::clear_fault();
  EXPECT_EQ(seen.size(), made.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
  // The open and at least two blocks of names and the read that ends them.
  EXPECT_GE(calls, 4);
}

TEST(ReadFolder, StopsWhenAsked) {
  ptest::scratch s;
  for (const char* n : {"A", "B", "C"}) s.file(n);
  int given = 0;
  EXPECT_TRUE(pf::read_folder(s.path, [&](std::string_view) { return ++given < 2; }));
  EXPECT_EQ(given, 2);
}

TEST(ReadFolder, AFolderThatCannotBeReadIsNoListing) {
  ptest::scratch s;
  s.file("plain");
  s.dir("d");
  s.file("d/inside");
  struct row {
    const char* what;
    std::string dir;
    pf::fault f;
    int err;
  } rows[] = {
      {"missing", s / "none", {}, ENOENT},
      {"a file", s / "plain", {}, ENOTDIR},
      {"open fails", s / "d", {pf::sys_kind::dir, 1, EACCES, false}, EACCES},
      {"a read fails", s / "d", {pf::sys_kind::dir, 2, EIO, false}, EIO},
  };
  for (const row& r : rows) {
    if (r.f.nth > 0) pf::install_fault(r.f);
    errno = 0;
    int given = 0;
    const bool ok = pf::read_folder(r.dir, [&](std::string_view) { return ++given > 0; });
    const int err = errno;
    pf::clear_fault();
    EXPECT_FALSE(ok) << r.what;
    EXPECT_EQ(err, r.err) << r.what;
    EXPECT_EQ(given, 0) << r.what;
  }
}

}  // namespace
