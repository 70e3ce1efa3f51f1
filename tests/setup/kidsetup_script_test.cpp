// kidsetup without its menu: --show, --set, --install and --uninstall on
// temporary worlds, checked as file bytes and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/config.h"
#include "setup/igm.h"
#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::file_exists;
using testw::read_file;
using testw::write_file;

testw::run_result kidsetup(const std::string& cwd, const std::vector<std::string>& args) {
  return testw::run_program(KIDSETUP_BIN, args, cwd);
}

// --set stores every value, saves each copy as Q does (listing it), and
// --show gives back what --set took, byte for byte, in name=value lines.
TEST(KidsetupScript, SetThenShowRoundTrips) {
  world w;
  const std::string bbs = "The Dragon's Lair  ";  // blanks at the end are kept
  auto r = kidsetup(w.t.path, {"--set", "lord_dir=" + w.lord.substr(0, w.lord.size() - 1),
                               "or_dir=" + w.orphan, "sysop_name=Ann `2Sysop", "bbs_name=" + bbs});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Saved " + w.lord + "ORPHAN.CFG\nSaved " + w.t.path + "/ORPHAN.CFG\n");
  const std::string saved = read_file(w.t / "ORPHAN.CFG");
  ASSERT_EQ(saved.size(), orph::configrec_size);
  EXPECT_EQ(read_file(w.lord + "ORPHAN.CFG"), saved);
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), w.lord);  // its separator added
  EXPECT_EQ(text_at(saved, orph::cfg_off::sysop_name), "Ann `2Sysop");
  EXPECT_EQ(text_at(saved, orph::cfg_off::bbs_name), bbs);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::add_path), 1);

  auto shown = kidsetup(w.t.path, {"--show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "lord_dir=" + w.lord + "\nor_dir=" + w.orphan +
                           "\nsysop_name=Ann `2Sysop\nbbs_name=" + bbs +
                           "\nadded=0\nadd_path=1\nday=0\nfirstrun=0\n");
  EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), saved);  // --show writes nothing
}

// Refusals: status 1, the reason on standard error, and no file written or
// changed, even for the values that were fine.
TEST(KidsetupScript, RefusalsWriteNothing) {
  struct tc {
    const char* what;
    std::vector<std::string> args;
    const char* said;
  };
  const std::string too_long = "/" + std::string(74, 'x');  // 76 with its separator
  const tc cases[] = {
      {"directory too long", {"--set", "sysop_name=Ok", "lord_dir=" + too_long},
       "kidsetup: lord_dir: too long: at most 75 characters (76 given)"},
      {"name too long", {"--set", "sysop_name=" + std::string(42, 'n')},
       "kidsetup: sysop_name: too long: at most 41 characters (42 given)"},
      {"unknown name", {"--set", "bbs_name=Ok", "colour=red"}, "kidsetup: unknown setting: colour"},
      {"no value", {"--set", "lord_dir"}, "kidsetup: not NAME=VALUE: lord_dir"},
      {"a control character", {"--set", "bbs_name=a\tb"}, "control characters"},
      {"a DEL", {"--set", "sysop_name=a\x7f" "b"}, "control characters"},
      {"--set with nothing", {"--set"}, "kidsetup: --set needs NAME=VALUE"},
      {"unknown option", {"--set", "bbs_name=x", "--force"}, "kidsetup: unknown option --force"},
      {"both actions", {"--install", "--uninstall"}, "exclude each other"},
      {"--show with more", {"--show", "--install"}, "--show stands alone"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    world w;
    const std::string start = cfg(w, 1, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    auto r = kidsetup(w.t.path, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), start);
    EXPECT_EQ(testw::list_dir(w.lord), std::vector<std::string>{});
  }
  {  // --show without a configuration: said, status 1, nothing made.
    testw::temp_dir t;
    auto r = kidsetup(t.path, {"--show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(t.path + "/ORPHAN.CFG: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(testw::list_dir(t.path), std::vector<std::string>{});
  }
  {  // A configuration that cannot be read is not overwritten.
    world w;
    testw::make_dir(w.t / "ORPHAN.CFG");
    auto r = kidsetup(w.t.path, {"--set", "sysop_name=X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read " + w.t.path + "/ORPHAN.CFG: Is a directory"), std::string::npos)
        << r.err;
    EXPECT_EQ(testw::list_dir(w.lord), std::vector<std::string>{});
  }
}

// A configuration file that is there but may not be read (its open is
// refused) is neither shown nor written over: the script says why and
// ends with status 1, every file as it was.
TEST(KidsetupScript, AConfigurationThatCannotBeOpenedIsLeftAlone) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--show"}, std::vector<std::string>{"--set", "sysop_name=X"}}) {
    SCOPED_TRACE(args.front());
    world w;
    const std::string start = cfg(w, 1, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    testw::env_var fault("ORPH_FAULT", "open:1:13");  // EACCES
    testw::env_var aimed("ORPH_FAULT_PATH", "ORPHAN.CFG");
    auto r = kidsetup(w.t.path, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read " + w.t.path + "/ORPHAN.CFG: Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), start);
    EXPECT_EQ(testw::list_dir(w.lord), std::vector<std::string>{});
    EXPECT_EQ(testw::list_dir(w.t.path), (std::vector<std::string>{"ORPHAN.CFG", "lord", "orphan"}));
  }
}

// --install adds the entry as A does and saves added; --uninstall finds the
// entry by its ORPHAN.EXE line, removes it with its title through the same
// rewrite as U, and saves added 0. Both are idempotent.
TEST(KidsetupScript, InstallAndUninstallRoundTrip) {
  world w;
  write_file(w.lord + "3RDPARTY.DAT", "ONE.EXE\r\n`2One\r\n");
  auto r = kidsetup(w.t.path, {"--set", "lord_dir=" + w.lord, "or_dir=" + w.orphan, "--install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Velmar's Orphanage was added to " + w.lord + "3RDPARTY.DAT\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "ONE.EXE\r\n`2One\r\n" + w.entry());
  EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), 1);

  // Run again from LORD's directory (where 3RDPARTY.DAT is): already there.
  r = kidsetup(w.lord, {"--install"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("is already added to 3RDPARTY.DAT"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "ONE.EXE\r\n`2One\r\n" + w.entry());

  write_file(w.lord + "3RDPARTY.DAT", "ONE.EXE\r\n`2One\r\n" + w.entry() + "TWO.EXE\r\n`2Two\r\n");
  r = kidsetup(w.lord, {"--uninstall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Velmar's Orphanage was removed from " + w.lord + "3RDPARTY.DAT"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "ONE.EXE\r\n`2One\r\nTWO.EXE\r\n`2Two\r\n");
  EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), 0);

  r = kidsetup(w.lord, {"--uninstall"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Velmar's Orphanage is not in " + w.lord + "3RDPARTY.DAT"), std::string::npos);
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "ONE.EXE\r\n`2One\r\nTWO.EXE\r\n`2Two\r\n");
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"3RDPARTY.DAT", "ORPHAN.CFG"}));
}

TEST(KidsetupScript, InstallRefusedOrFailedIsStatus1) {
  {  // No LORD directory entered yet: A's refusal.
    world w;
    write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
    auto r = kidsetup(w.t.path, {"--install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Please enther the path to your LORD Directory!"), std::string::npos);
    EXPECT_FALSE(file_exists(w.lord + "3RDPARTY.DAT"));
  }
  {  // The list cannot be written.
    world w;
    write_file(w.t / "ORPHAN.CFG", cfg(w, 1, 0));
    testw::make_dir(w.lord + "3RDPARTY.DAT");
    auto r = kidsetup(w.t.path, {"--install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("could not be added to " + w.lord + "3RDPARTY.DAT"), std::string::npos);
    EXPECT_EQ(i16_at(read_file(w.t / "ORPHAN.CFG"), orph::cfg_off::added), 0);
  }
}

// A DOS path on a drive that stands for a folder (ORPH_DRIVE_C): the entry
// and the copy of ORPHAN.CFG land in that folder, the path stays as given.
TEST(KidsetupScript, DriveLetterStandsForItsFolder) {
  world w;  // C: stands for the world's root, so C:\LORD\ is lord/
  ::setenv("ORPH_DRIVE_C", w.t.path.c_str(), 1);
  auto r = kidsetup(w.t.path, {"--set", "lord_dir=C:\\LORD", "or_dir=C:\\ORPHAN\\", "--install"});
  ::unsetenv("ORPH_DRIVE_C");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // both directories found: no warning
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "C:\\ORPHAN\\ORPHAN.EXE *\r\n" + title_line);
  const std::string saved = read_file(w.lord + "ORPHAN.CFG");
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), "C:\\LORD\\");
  EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), saved);
}

// The pure search of --uninstall: the first slot line whose command is the
// door program, in any directory and case, with a title line after it.
TEST(KidsetupScript, EntryLineFindsTheDoorProgramsCommand) {
  struct tc {
    const char* what;
    std::string list;
    int want;
  };
  const tc cases[] = {
      {"DOS path", "A.EXE\r\nx\r\nC:\\LORD\\ORPHAN\\ORPHAN.EXE *\r\n`6V\r\n", 3},
      {"lower case, Linux path", "/srv/orphan/orphan.exe *\r\nV\r\n", 1},
      {"bare name", "ORPHAN.EXE\r\nV\r\n", 1},
      {"another program's name ending alike", "XORPHAN.EXE *\r\nV\r\n", 0},
      {"the name as an argument only", "DOOR.EXE ORPHAN.EXE\r\nV\r\n", 0},
      {"on the last line, no title after it", "ORPHAN.EXE *\r\n", 0},
      {"empty", "", 0},
  };
  for (const tc& c : cases) EXPECT_EQ(orph::entry_line(c.list), c.want) << c.what;
}

}  // namespace
