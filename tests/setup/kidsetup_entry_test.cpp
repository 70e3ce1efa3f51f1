// The add-on's entry in LORD's module list as the real kidsetup keeps it,
// from the menu and from the command line: what the list holds decides
// whether the entry is added, and the flag `added` follows the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/config.h"
#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::read_file;
using testw::write_file;

std::string list_of(const world& w) { return read_file(w.lord + "3RDPARTY.DAT"); }
int16_t added_in(const std::string& cfg_path) {
  return i16_at(read_file(cfg_path), orph::cfg_off::added);
}

// A run of kidsetup: a scripted one (args) or the menu on piped keys.
struct way {
  const char* what;
  std::vector<std::string> args;
  std::string keys;
};
testw::run_result run(const way& h, const std::string& cwd) {
  return h.args.empty() ? run_setup(cwd, h.keys) : testw::run_program(KIDSETUP_BIN, h.args, cwd);
}

// A and --install add the entry only when the list does not hold one, and
// set added from the list, whatever the flag said before: a list restored
// without the entry gets it back, and one that has it (in any folder and
// case) gets no second one.
TEST(KidsetupEntry, InstallLooksAtTheListNotTheFlag) {
  const way ways[] = {{"--install", {"--install"}, ""}, {"menu A", {}, "A\nQ\n"}};
  struct tc {
    const char* what;
    int16_t added_before;
    bool has_entry;  // the list holds an entry of the door program already
  };
  const tc cases[] = {
      {"a list restored without the entry, flag set", 1, false},
      {"an entry of another spelling, flag clear", 0, true},
  };
  for (const way& h : ways) {
    for (const tc& c : cases) {
      SCOPED_TRACE(std::string(h.what) + ": " + c.what);
      world w;
      // Started in LORD's directory, where the list is.
      write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, c.added_before));
      const std::string other = "ONE.EXE\r\n`2One\r\n";
      const std::string theirs = "c:\\doors\\orphan\\orphan.exe *\r\n`6Velmar's\r\n";
      write_file(w.lord + "3RDPARTY.DAT", other + (c.has_entry ? theirs : ""));
      auto r = run(h, w.lord);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(list_of(w), other + (c.has_entry ? theirs : w.entry()));
      EXPECT_EQ(added_in(w.lord + "ORPHAN.CFG"), 1);
    }
  }
}

// U and --uninstall clear added only when the entry is gone from the list:
// a removal that took other lines, or a list that could not be looked at
// (its folder gone, as a DOS drive that is not mapped), leaves it set.
TEST(KidsetupEntry, RemovalClearsTheFlagOnlyWhenTheEntryIsGone) {
  struct tc {
    const char* what;
    way how;
    bool folder_there;
    int status;
    int16_t added_after;
    const char* said;  // on standard output or error
  };
  const tc cases[] = {
      {"U on the entry's line", {"", {}, "U\n2\nQ\n"}, true, 0, 0, nullptr},
      {"U on another line", {"", {}, "U\n4\nQ\n"}, true, 0, 1, nullptr},
      {"--uninstall", {"", {"--uninstall"}, ""}, true, 0, 0, "was removed from"},
      {"U, the folder gone", {"", {}, "U\n2\nQ\n"}, false, 0, 1, nullptr},
      {"--uninstall, the folder gone", {"", {"--uninstall"}, ""}, false, 1, 1,
       "3RDPARTY.DAT: No such file or directory"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    world w;
    const std::string list = "ONE.EXE\r\n" + w.entry() + "TWO.EXE\r\n`2Two\r\n";
    write_file(w.lord + "3RDPARTY.DAT", list);
    std::string lord_dir = w.lord;
    if (!c.folder_there) lord_dir = w.t.path + "/unmapped/";
    std::string img = testw::config_image(lord_dir, w.orphan);
    orph::put_i16(reinterpret_cast<uint8_t*>(img.data()) + orph::cfg_off::add_path, 1);
    orph::put_i16(reinterpret_cast<uint8_t*>(img.data()) + orph::cfg_off::added, 1);
    write_file(w.t / "ORPHAN.CFG", img);
    auto r = run(c.how, w.t.path);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(added_in(w.t / "ORPHAN.CFG"), c.added_after);
    if (c.said) {
      EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
    }
    if (!c.folder_there) {
      EXPECT_EQ(list_of(w), list);
    }
  }
}

// A LORD's folder that takes no new file: the entry goes into the list
// (the list itself may be written), the copies of ORPHAN.CFG cannot be
// made. The run says that the list changed and the configuration did not,
// and a second run finds the entry and adds no second one.
TEST(KidsetupEntry, AFailedSaveSaysWhatChangedAndARepeatAddsNoSecondEntry) {
  const way ways[] = {
      {"--set --install", {"--set", "sysop_name=Ann", "--install"}, ""},
      {"menu A", {}, "A\nQ\n"},
  };
  for (const way& h : ways) {
    SCOPED_TRACE(h.what);
    world w;
    write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 0));
    write_file(w.lord + "3RDPARTY.DAT", "ONE.EXE\r\n`2One\r\n");
    // Run as root, kidsetup works in the folders as their owner.
    if (::geteuid() == 0) testw::chown_tree(w.t.path, 65534, 65534);
    ASSERT_EQ(::chmod(w.lord.c_str(), 0555), 0);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      auto r = run(h, w.lord);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string said = r.out + r.err;
      EXPECT_TRUE(contains(said, "othing was saved!")) << said;
      // The first run added the entry; the second found it there.
      EXPECT_TRUE(contains(said, w.lord + (attempt == 1 ? "3RDPARTY.DAT was changed"
                                                        : "3RDPARTY.DAT was not changed")))
          << said;
      EXPECT_EQ(list_of(w), "ONE.EXE\r\n`2One\r\n" + w.entry());
      EXPECT_EQ(added_in(w.lord + "ORPHAN.CFG"), 0);
    }
    ::chmod(w.lord.c_str(), 0755);
  }
}

}  // namespace
