// The real kidsetup on a pipe: what becomes of the directories typed at L
// and O (stored bytes, menu, warning, where A and Q write), and the report
// of the save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/config.h"
#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::file_exists;
using testw::read_file;
using testw::write_file;

// Runs kidsetup with the "C" locale, so that the bytes typed and shown are
// the code-page-437 bytes themselves.
testw::run_result run_setup_c(const std::string& cwd, const std::string& keys) {
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  ::setenv("LC_ALL", "C", 1);
  auto r = run_setup(cwd, keys);
  if (old)
    ::setenv("LC_ALL", saved.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  return r;
}

std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

TEST(KidsetupDirectories, TypedDirectoriesAreStoredShownCheckedAndUsed) {
  struct tc {
    const char* what;
    std::string typed;   // at L and at O; @ stands for the world's root
    std::string stored;  // in ORPHAN.CFG; @ stands for the root in upper case
    bool warned;         // "Directory not found: <stored>" under each entry
    std::string at;      // where A puts 3RDPARTY.DAT and Q its copy, under
                         // the root ("" = nowhere)
  };
  const tc cases[] = {
      {"no separator", "@/lord", "@/LORD/", false, "/lord/"},
      {"DOS spelling", "C:@\\lord", "C:@\\LORD\\", false, "/lord/"},
      {"with separator", "@/lord/", "@/LORD/", false, "/lord/"},
      {"emptied with Ctrl+X", "\x18", "", false, "/"},
      {"not there", "@/nowhere", "@/NOWHERE/", true, ""},
      {"accented letter", "@/caf\x82", "@/CAF\x82/", false, "/caf\xc3\xa9/"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    world w;
    testw::make_dir(w.t.path + "/caf\xc3\xa9");  // the name as Linux stores it
    write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
    // The DOS spelling gets the root with backslashes (and a drive prefix).
    const std::string root = c.typed.rfind("C:", 0) == 0 ? backslashed(w.t.path) : w.t.path;
    auto with_root = [](std::string s, const std::string& r) {
      const size_t p = s.find('@');
      return p == std::string::npos ? s : s.replace(p, 1, r);
    };
    const std::string typed = with_root(c.typed, root);
    const std::string stored = with_root(c.stored, upper(root));
    // The screen of a locale that is not UTF-8 shows code page 437's letters
    // as ASCII stand-ins (an e for the e with accent).
    std::string shown_dir = stored;
    std::replace(shown_dir.begin(), shown_dir.end(), '\x82', 'e');

    auto r = run_setup_c(w.t.path, "L" + typed + "\rO" + typed + "\rA Q");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto lines = plain_lines(r.out);

    const std::string saved = read_file(w.t / "ORPHAN.CFG");
    ASSERT_EQ(saved.size(), orph::configrec_size);
    EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), stored);
    EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), stored);
    EXPECT_TRUE(has_line(lines, "  (L)ord Directory (Currently " + shown_dir + ")"));
    EXPECT_TRUE(has_line(lines, "  (O)rpan Dir.     (Currently " + shown_dir + ")"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Directory not found: " + stored),
              c.warned ? 2 : 0);

    const std::string entry = stored + "ORPHAN.EXE *\r\n" + title_line;
    if (c.at.empty()) {
      EXPECT_TRUE(has_line(lines, "Velmar's Orphanage could not be added to " + w.t.path +
                                      "/NOWHERE/3RDPARTY.DAT"));
      EXPECT_TRUE(has_line(lines, "Not saved " + w.t.path + "/NOWHERE/ORPHAN.CFG: temporary " +
                                      w.t.path + "/NOWHERE/ORPHAN.$$$: No such file or directory"));
      EXPECT_EQ(testw::list_dir(w.t.path),
                (std::vector<std::string>{"ORPHAN.CFG", "caf\xc3\xa9", "lord", "orphan"}));
    } else {
      const std::string dir = w.t.path + c.at;
      EXPECT_EQ(read_file(dir + "3RDPARTY.DAT"), entry);
      EXPECT_EQ(read_file(dir + "ORPHAN.CFG"), saved);
      // The screen names the directory as it was typed (in ASCII here).
      const std::string shown = c.at == "/caf\xc3\xa9/" ? w.t.path + "/cafe/" : dir;
      EXPECT_TRUE(has_line(lines, "Saved " + shown + "ORPHAN.CFG"));
    }
    // The current directory's copy, once, whatever the directories were.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Saved " + w.t.path + "/ORPHAN.CFG"), 1);
    EXPECT_FALSE(contains(r.out, "Nothing was saved!"));
  }
}

TEST(KidsetupSave, EveryCopyThatFailsIsNamedWithItsReason) {
  struct tc {
    const char* what;
    bool current_fails;
  };
  for (const tc& c : {tc{"only the current directory's copy is written", false},
                      tc{"every copy fails", true}}) {
    SCOPED_TRACE(c.what);
    world w;
    // Directories planted where the copies in lord and orphan go.
    testw::make_dir(w.lord + "ORPHAN.CFG");
    testw::make_dir(w.orphan + "ORPHAN.CFG");
    const std::string start = cfg(w, 1, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    // The current directory's temporary cannot be made: the save's third
    // temporary of ORPHAN.CFG (after those beside the two planted
    // directories) fails as a directory in its place would.
    std::optional<testw::env_var> fault, aimed;
    if (c.current_fails) {
      fault.emplace("ORPH_FAULT", "open:3:21");
      aimed.emplace("ORPH_FAULT_PATH", "ORPHAN.$$$");
    }

    auto r = run_setup_c(w.t.path, "Q");
    const auto lines = plain_lines(r.out);
    auto at = std::find(lines.begin(), lines.end(), "Thanks for using Velmar's Orphanage!!!");
    ASSERT_NE(at, lines.end());
    std::vector<std::string> report(at + 1, lines.end());
    std::vector<std::string> want = {
        "",
        "Not saved " + w.orphan + "ORPHAN.CFG: Is a directory",
        "Not saved " + w.lord + "ORPHAN.CFG: Is a directory",
    };
    if (c.current_fails) {
      want.push_back("Not saved " + w.t.path + "/ORPHAN.CFG: temporary " + w.t.path +
                     "/ORPHAN.$$$: Is a directory");
      want.push_back("Nothing was saved!");
    } else {
      want.push_back("Saved " + w.t.path + "/ORPHAN.CFG");
    }
    EXPECT_EQ(report, want);
    EXPECT_EQ(r.status, c.current_fails ? 1 : 0);
    EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), start);  // no change was made
    // Colours reset last, on a fresh line.
    EXPECT_TRUE(r.out.size() >= 6 && r.out.substr(r.out.size() - 6) == "\r\n\x1b[0m");
  }
}

}  // namespace
