#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "data/config.h"
#include "data/textfile.h"
#include "platform/dirindex.h"
#include "platform/path.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"
#include "support/world.h"

namespace {

TEST(AddLine, appends_over_a_final_ctrl_z_or_at_the_end) {
  struct row {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } rows[] = {
      {"missing file is created", std::nullopt, "line\r\n"},
      {"empty file", "", "line\r\n"},
      {"ends in Ctrl-Z", "abc\r\n\x1a", "abc\r\nline\r\n"},
      {"only a Ctrl-Z", "\x1a", "line\r\n"},
      {"ends in a line", "abc\r\n", "abc\r\nline\r\n"},
      {"Ctrl-Z not at the end", "a\x1a" "b", "a\x1a" "bline\r\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testw::temp_dir d;
    const std::string fn = d / "MAIL3.DAT";
    if (r.before) testw::write_file(fn, *r.before);
    orph::add_line(fn, "line");
    EXPECT_EQ(testw::read_file(fn), r.after);
  }
}

TEST(AddLine, long_lines_whole_and_pre_joined_lines_in_one_piece) {
  testw::temp_dir d;
  const std::string fn = d / "3RDPARTY.DAT";
  testw::write_file(fn, "old\r\n\x1a");
  const std::string long_line(500, 'L');
  orph::add_line(fn, long_line);
  orph::add_line(fn, "one\r\ntwo");
  EXPECT_EQ(testw::read_file(fn), "old\r\n" + long_line + "\r\none\r\ntwo\r\n");

  orph::add_line(d / "no_such_dir/X.DAT", "x");  // silently nothing
  EXPECT_FALSE(testw::file_exists(d / "no_such_dir"));
}

// Two programs appending to the same file at once keep every line whole.
TEST(AddLine, concurrent_appenders_lose_nothing) {
  testw::temp_dir d;
  const std::string fn = d / "ORPHAN.LOG";
  testw::write_file(fn, "");
  const int per_child = 300;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      for (int i = 0; i < per_child; ++i)
        orph::add_line(fn, orph::str_printf("%c%04d %s", 'A' + k, i, std::string(60, '.').c_str()));
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto lines = testw::crlf_lines(testw::read_file(fn));
  ASSERT_EQ(lines.size(), 2u * per_child);
  std::set<std::string> seen;
  for (const auto& l : lines) {
    ASSERT_EQ(l.size(), 66u) << l;
    seen.insert(l.substr(0, 5));
  }
  EXPECT_EQ(seen.size(), 2u * per_child);
}

// Another program makes the file just before the exclusive create (the
// text it holds is that program's): the line is appended to that file as to
// any file found there, over its final Ctrl-Z, and the file made elsewhere
// is never cut short. Both lookups, the one that expects the file and the
// one that expects it new, come to the same file.
struct made_elsewhere {
  static inline std::string path;
  static inline std::string text;
  static inline bool done = false;
  static int open(const char* p, int flags, mode_t mode) {
    if (!done && (flags & O_CREAT) && (flags & O_EXCL) && path == p) {
      done = true;
      testw::write_file(path, text);
    }
    return pf::real_syscalls().open(p, flags, mode);
  }
};

TEST(AddLine, a_file_made_by_another_program_before_the_create_is_appended_to) {
  struct row {
    const char* name;
    std::string text;
    std::string after;
  } rows[] = {
      {"empty", "", "line\r\n"},
      {"ends in a line", "abc\r\n", "abc\r\nline\r\n"},
      {"ends in Ctrl-Z", "abc\r\n\x1a", "abc\r\nline\r\n"},
      {"only a Ctrl-Z", "\x1a", "line\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    testw::temp_dir d;
    const std::string fn = d / "MAIL3.DAT";
    made_elsewhere::path = fn;
    made_elsewhere::text = r.text;
    made_elsewhere::done = false;
    const pf::file_syscalls saved = pf::sys;
    pf::sys.open = made_elsewhere::open;
    const bool ok = orph::add_line(fn, "line");
    pf::sys = saved;
    EXPECT_TRUE(made_elsewhere::done);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testw::read_file(fn), r.after);
  }
}

// The opens of one file, in order: whether each created exclusively.
struct opens_of {
  static inline std::string path;
  static inline std::vector<bool> exclusive;
  static int open(const char* p, int flags, mode_t mode) {
    if (path == p) exclusive.push_back((flags & O_CREAT) && (flags & O_EXCL));
    return pf::real_syscalls().open(p, flags, mode);
  }
};

// A letter to a file whose folder's listing is kept by change
// notifications: a file of that name in any case, made there by another
// program after the listing was read, or in the moment of the create, is
// appended to and no second one made beside it; a name the folder has in no
// case is created without an open tried first.
TEST(AddLine, a_letter_in_a_watched_folder_goes_to_the_file_there_in_any_case) {
  struct row {
    const char* name;
    const char* there;       // a file made by another program after the listing was read
    bool made_at_create;     // MAIL3.DAT made just before the exclusive create
    const char* file;        // the file that holds the letter afterwards
    std::string after;       // its bytes
    std::vector<std::string> listing;
  } rows[] = {
      {"no file in any case", nullptr, false, "MAIL3.DAT", "line\r\n", {"MAIL3.DAT", "OTHER.DAT"}},
      {"another case there", "mail3.dat", false, "mail3.dat", "old\r\nline\r\n",
       {"OTHER.DAT", "mail3.dat"}},
      {"the same name there", "MAIL3.DAT", false, "MAIL3.DAT", "old\r\nline\r\n",
       {"MAIL3.DAT", "OTHER.DAT"}},
      {"made in the moment of the create", nullptr, true, "MAIL3.DAT", "old\r\nline\r\n",
       {"MAIL3.DAT", "OTHER.DAT"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    testw::temp_dir d;
    pf::reset_watches();
    // The folder's listing is read and kept (a first letter to another file).
    ASSERT_TRUE(orph::add_line(d / "OTHER.DAT", "x"));
    if (!pf::watched_listing(d.path + "/")) GTEST_SKIP() << "no change notifications for " << d.path;
    if (r.there) testw::write_file(d / r.there, "old\r\n");
    const std::string fn = d / "MAIL3.DAT";
    made_elsewhere::path = fn;
    made_elsewhere::text = "old\r\n";
    made_elsewhere::done = !r.made_at_create;
    opens_of::path = fn;
    opens_of::exclusive.clear();
    const pf::file_syscalls saved = pf::sys;
    pf::sys.open = r.made_at_create ? made_elsewhere::open : opens_of::open;
    const bool ok = orph::add_line(fn, "line");
    pf::sys = saved;
    EXPECT_TRUE(ok);
    EXPECT_EQ(testw::read_file(d / r.file), r.after);
    EXPECT_EQ(testw::list_dir(d.path), r.listing);
    if (!r.there && !r.made_at_create) {
      EXPECT_EQ(opens_of::exclusive, std::vector<bool>{true});
    }
  }
  pf::reset_watches();
}

TEST(Exist, files_only) {
  testw::temp_dir d;
  testw::write_file(d / "TAKE_KID.DAT", "");
  testw::make_dir(d / "SUBDIR");
  EXPECT_EQ(orph::exist(d / "TAKE_KID.DAT"), 1);
  EXPECT_EQ(orph::exist(d / "*.DAT"), 1);
  EXPECT_EQ(orph::exist(d / "TAKE_KI?.DAT"), 1);
  EXPECT_EQ(orph::exist(d / "SUBDIR"), 0);
  EXPECT_EQ(orph::exist(d / "NOTHING.DAT"), 0);
  EXPECT_EQ(orph::exist(d / "*.CFG"), 0);
}

TEST(LogPrefix, two_digit_month_day_year) {
  EXPECT_EQ(orph::log_prefix({15, 3, 1995}), "03/15/95 : ");
  EXPECT_EQ(orph::log_prefix({9, 1, 2004}), "01/09/04 : ");
  EXPECT_EQ(orph::log_prefix({1, 1, 2000}), "01/01/00 : ");
  EXPECT_EQ(orph::log_prefix({31, 12, 2099}), "12/31/99 : ");
}

}  // namespace
