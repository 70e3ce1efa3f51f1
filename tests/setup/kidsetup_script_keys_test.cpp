// The menu driven by a script of keys (a pipe): the line ends of DOS,
// Linux and old Mac files each end one answer, and a script that ends
// inside an entry or gives a value the menu refuses fails, naming the
// answer.
#include <gtest/gtest.h>

#include <string>

#include "data/config.h"
#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::read_file;
using testw::write_file;

// The same script with each line end: every answer lands where it belongs
// and nothing else changes.
TEST(KidsetupScriptKeys, CrLfLfAndCrEachEndOneAnswer) {
  struct tc {
    const char* what;
    const char* eol;
  };
  for (const tc& c : {tc{"CR LF", "\r\n"}, tc{"LF", "\n"}, tc{"CR", "\r"}}) {
    SCOPED_TRACE(c.what);
    world w;
    const std::string start = cfg(w, 0, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    const std::string e = c.eol;
    // An entry left untouched (B), a name, a directory, then an empty line
    // at the menu, which chooses nothing.
    auto r = run_setup(w.t.path, "B" + e + e + "S" + e + "CRLF Name" + e + "L" + e + w.t.path +
                                     "/other" + e + e + "Q" + e);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string saved = read_file(w.t / "ORPHAN.CFG");
    EXPECT_EQ(text_at(saved, orph::cfg_off::sysop_name), "CRLF Name");
    EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), upper(w.t.path) + "/OTHER/");
    EXPECT_EQ(text_at(saved, orph::cfg_off::bbs_name), text_at(start, orph::cfg_off::bbs_name));
    EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), text_at(start, orph::cfg_off::or_dir));
  }
}

// A script that stops inside an entry, or whose value the menu refuses,
// ends with a failure status, names the answer and its line, and saves
// nothing.
TEST(KidsetupScriptKeys, AnUnfinishedOrRefusedAnswerFailsNamingIt) {
  struct tc {
    const char* what;
    std::string keys;
    int status;
    std::string said;  // on standard error
  };
  const tc cases[] = {
      {"ends inside the name", "B\r\n\r\nS\r\nHalf a na", 130,
       "KIDSETUP: the keys ended inside answer 4 (line 4 of the keys), before its Enter; nothing "
       "was saved\n"},
      {"ends after a menu key and its line end", "S\n", 130,
       "KIDSETUP: the keys ended inside answer 2 (line 2 of the keys), before its Enter; nothing "
       "was saved\n"},
      {"ends at the menu", "S\nAnn\n", 130,
       "KIDSETUP: the keys ended before Q, after answer 2 (line 2 of the keys); nothing was "
       "saved\n"},
      {"a name too long", "G\r\nS\r\n" + std::string(42, 'n') + "\r\nQ\r\n", 1,
       "KIDSETUP: answer 3 (line 3 of the keys) was refused: too long: at most 41 characters "
       "(42 given); nothing was saved\n"},
      {"a directory too long, on the menu key's line", "L/" + std::string(75, 'd') + "\nQ\n", 1,
       "KIDSETUP: answer 2 (line 1 of the keys) was refused: too long: at most 75 characters "
       "(77 given); nothing was saved\n"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    world w;
    const std::string start = cfg(w, 0, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    auto r = run_setup(w.t.path, c.keys);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.said);
    EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), start);
    EXPECT_EQ(testw::list_dir(w.lord), std::vector<std::string>{});
  }
}

}  // namespace
