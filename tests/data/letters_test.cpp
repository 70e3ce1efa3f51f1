// A block of letters through mail_folder: the files it leaves are the ones
// add_line leaves, and where no change notification keeps the folder's
// listing, the folder is read once per block instead of once per letter.
#include "data/letters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/textfile.h"
#include "platform/dirindex.h"
#include "platform/oserror.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"
#include "support/fuse_mount.h"
#include "support/world.h"

namespace {

// The three ways a folder's listing is kept:
//   watched  a local folder, kept by change notifications;
//   stamped  the same kind of folder kept by its change stamp, as if no
//            notification could be had;
//   fuse     a folder on a bindfs mount, changed by other nodes through
//            the folder beneath it: a change no notification tells.
enum class kind { watched, stamped, fuse };

std::string kind_name(const ::testing::TestParamInfo<kind>& i) {
  switch (i.param) {
    case kind::watched: return "watched";
    case kind::stamped: return "stamped";
    case kind::fuse: return "fuse";
  }
  return "?";
}

using files = std::map<std::string, std::string>;  // name -> bytes

// Letter i of a block: two lines, as the transfer joins them.
std::string lines_of(int i) { return "Letter " + std::to_string(i) + "\r\nfrom Velmar"; }
std::string bytes_of(int i) { return lines_of(i) + "\r\n"; }

// A folder as the night names it (`seen`, with its closing separator) and
// as another node changes it (`other`, the same folder: beneath the mount
// for fuse).
struct folder {
  std::string seen, other;
};

class LetterBlock : public ::testing::TestWithParam<kind> {
 protected:
  testw::temp_dir d;
  std::unique_ptr<ftest::fuse_mount> fuse;
  int folders = 0;

  bool listed() const { return GetParam() != kind::watched; }
  // Through bindfs a final Ctrl-Z is not written over: add_line's file was
  // opened for appending, and append mode ended here does not reach the
  // daemon, whose own descriptor still appends, so the letter goes after
  // the mark. There the block is held to what add_line writes, and files
  // that end in the mark are left out of the other cases.
  bool mark_written_over() const { return GetParam() != kind::fuse; }

  void SetUp() override {
    pf::reset_watches(GetParam() == kind::stamped);
    if (GetParam() == kind::fuse) {
      fuse = std::make_unique<ftest::fuse_mount>(d.path);
      if (!fuse->ok) GTEST_SKIP() << "no FUSE mount: " << fuse->why_not;
    }
  }
  void TearDown() override { pf::reset_watches(); }

  // A new folder holding `before`, made by another node.
  folder fresh(const files& before = {}) {
    const std::string name = "lord" + std::to_string(folders++);
    folder f;
    if (fuse) {
      f = {fuse->mnt + "/" + name + "/", fuse->under + "/" + name + "/"};
    } else {
      f = {d / name + "/", d / name + "/"};
    }
    testw::make_dir(f.other);
    for (const auto& [n, bytes] : before) testw::write_file(f.other + n, bytes);
    if (GetParam() == kind::watched && !pf::changes_notified(f.seen))
      ADD_FAILURE() << "no change notifications for " << f.seen;
    return f;
  }
  static files contents(const folder& f) {
    files out;
    for (const std::string& n : testw::list_dir(f.other)) out[n] = testw::read_file(f.other + n);
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, LetterBlock,
                         ::testing::Values(kind::watched, kind::stamped, kind::fuse), kind_name);

// A block to new and existing names leaves the bytes add_line leaves, in
// the file add_line chooses: the exact spelling first, else the first other
// spelling in sorted order, over a final Ctrl-Z, a second letter to a name
// appended after the first.
TEST_P(LetterBlock, a_block_writes_what_add_line_writes) {
  struct row {
    const char* name;
    files before;
    std::vector<std::string> to;  // letter i goes to to[i]
    files after;
    bool folder_in_capitals = false;  // the folder named in another case than on disk
  } rows[] = {
      {"new names", {{"PLAYER.DAT", "p"}}, {"MAIL1.DAT", "MAIL2.DAT"},
       {{"PLAYER.DAT", "p"}, {"MAIL1.DAT", bytes_of(0)}, {"MAIL2.DAT", bytes_of(1)}}},
      {"the exact spelling there", {{"MAIL1.DAT", "old\r\n"}}, {"MAIL1.DAT"},
       {{"MAIL1.DAT", "old\r\n" + bytes_of(0)}}},
      {"another spelling there", {{"mail1.dat", "old\r\n"}}, {"MAIL1.DAT"},
       {{"mail1.dat", "old\r\n" + bytes_of(0)}}},
      {"two other spellings: the first in sorted order", {{"mail1.dat", "a"}, {"Mail1.dat", "b"}},
       {"MAIL1.DAT"}, {{"mail1.dat", "a"}, {"Mail1.dat", "b" + bytes_of(0)}}},
      {"the exact spelling beside another", {{"mail1.dat", "a"}, {"MAIL1.DAT", "b"}},
       {"MAIL1.DAT"}, {{"mail1.dat", "a"}, {"MAIL1.DAT", "b" + bytes_of(0)}}},
      {"ends in Ctrl-Z", {{"mail1.dat", "old\r\n\x1a"}}, {"MAIL1.DAT"},
       {{"mail1.dat", "old\r\n" + bytes_of(0)}}},
      {"only a Ctrl-Z", {{"MAIL1.DAT", "\x1a"}}, {"MAIL1.DAT"}, {{"MAIL1.DAT", bytes_of(0)}}},
      {"a Ctrl-Z not at the end", {{"MAIL1.DAT", "a\x1a" "b"}}, {"MAIL1.DAT"},
       {{"MAIL1.DAT", "a\x1a" "b" + bytes_of(0)}}},
      {"two letters to one new name", {}, {"MAIL1.DAT", "MAIL2.DAT", "MAIL1.DAT"},
       {{"MAIL1.DAT", bytes_of(0) + bytes_of(2)}, {"MAIL2.DAT", bytes_of(1)}}},
      {"two letters to a name in another spelling", {{"mail1.dat", "old\r\n\x1a"}},
       {"MAIL1.DAT", "MAIL1.DAT"}, {{"mail1.dat", "old\r\n" + bytes_of(0) + bytes_of(1)}}},
      {"a new name, then written in another case", {}, {"MAIL1.DAT", "mail1.dat"},
       {{"MAIL1.DAT", bytes_of(0) + bytes_of(1)}}},
      {"the folder named in another case", {{"mail1.dat", "old\r\n"}}, {"MAIL1.DAT", "MAIL2.DAT"},
       {{"mail1.dat", "old\r\n" + bytes_of(0)}, {"MAIL2.DAT", bytes_of(1)}}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const folder by_add_line = fresh(r.before);
    const folder by_block = fresh(r.before);
    const auto text_of = [&r](const folder& f) {
      if (!r.folder_in_capitals) return f.seen;
      std::string up = f.seen;
      for (size_t i = up.rfind("lord"); i < up.size(); ++i) up[i] = static_cast<char>(toupper(up[i]));
      return up;
    };
    for (size_t i = 0; i < r.to.size(); ++i)
      EXPECT_TRUE(orph::add_line(text_of(by_add_line) + r.to[i], lines_of(static_cast<int>(i))));
    orph::mail_folder block(text_of(by_block));
    for (size_t i = 0; i < r.to.size(); ++i)
      EXPECT_TRUE(block.add_line(text_of(by_block) + r.to[i], lines_of(static_cast<int>(i))));
    const bool has_mark = std::any_of(r.before.begin(), r.before.end(), [](const auto& f) {
      return !f.second.empty() && f.second.back() == '\x1a';
    });
    EXPECT_EQ(contents(by_block), contents(by_add_line));
    if (mark_written_over() || !has_mark) {
      EXPECT_EQ(contents(by_add_line), r.after);
      EXPECT_EQ(contents(by_block), r.after);
    }
  }
}

// What another node does to the folder while a block is sent. The block's
// first letter (to MAIL1.DAT) reads the folder; then the other node acts,
// at the moment named, and the second letter goes to MAIL3.DAT.
struct other_node {
  enum class when { between_letters, at_the_create, at_the_create_then_renamed };
  static inline std::string dir;         // the folder as the night names it
  static inline std::string other_dir;   // the same folder as the other node reaches it
  static inline when at = when::between_letters;
  static inline bool created = false;    // the create of MAIL3.DAT has been met
  static inline bool renamed = false;
  static inline std::string text;        // what it writes into MAIL3.DAT
  static int open(const char* p, int flags, mode_t mode) {
    const bool ours = dir + "MAIL3.DAT" == p;
    if (ours && !created && (flags & O_CREAT) && (flags & O_EXCL) && at != when::between_letters) {
      created = true;
      testw::write_file(other_dir + "MAIL3.DAT", text);
    } else if (ours && created && !renamed && !(flags & O_CREAT) &&
               at == when::at_the_create_then_renamed) {
      renamed = true;
      std::rename((other_dir + "MAIL3.DAT").c_str(), (other_dir + "mail3.dat").c_str());
    }
    return pf::real_syscalls().open(p, flags, mode);
  }
};

// A file the other node makes or removes meanwhile is found, or found
// gone, by the exclusive create and the opens that follow it; only a file
// made in another spelling after the folder was read is missed where no
// notification tells of it, and the letter then makes the composed
// spelling beside it.
TEST_P(LetterBlock, files_another_node_makes_or_removes_during_the_block) {
  using when = other_node::when;
  struct row {
    const char* name;
    files before;
    when at;
    std::optional<std::string> makes;  // between the letters: this file, holding "old\r\n"
    std::optional<std::string> removes;  // between the letters
    files after_listed;   // where the block reads the folder itself (stamped, fuse)
    files after_watched;  // where notifications keep the listing
  } rows[] = {
      {"the composed spelling made just before the create", {}, when::at_the_create, {}, {},
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", "old\r\n" + bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", "old\r\n" + bytes_of(1)}}},
      {"made, then renamed to another spelling before it is opened", {},
       when::at_the_create_then_renamed, {}, {},
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n" + bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n" + bytes_of(1)}}},
      {"the composed spelling made after the reading", {}, when::between_letters, "MAIL3.DAT", {},
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", "old\r\n" + bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", "old\r\n" + bytes_of(1)}}},
      {"another spelling made after the reading", {}, when::between_letters, "mail3.dat", {},
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n"}, {"MAIL3.DAT", bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n" + bytes_of(1)}}},
      {"a file the reading found, removed before its letter", {{"mail3.dat", "old\r\n"}},
       when::between_letters, {}, "mail3.dat",
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"MAIL3.DAT", bytes_of(1)}}},
      {"removed, and made again in another spelling", {{"MAIL3.DAT", "gone\r\n"}},
       when::between_letters, "mail3.dat", "MAIL3.DAT",
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n" + bytes_of(1)}},
       {{"MAIL1.DAT", bytes_of(0)}, {"mail3.dat", "old\r\n" + bytes_of(1)}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const folder f = fresh(r.before);
    other_node::dir = f.seen;
    other_node::other_dir = f.other;
    other_node::at = r.at;
    other_node::created = other_node::renamed = false;
    other_node::text = mark_written_over() ? "old\r\n\x1a" : "old\r\n";
    orph::mail_folder block(f.seen);
    EXPECT_TRUE(block.add_line(f.seen + "MAIL1.DAT", lines_of(0)));
    if (r.removes) {
      ASSERT_EQ(::unlink((f.other + *r.removes).c_str()), 0);
    }
    if (r.makes) testw::write_file(f.other + *r.makes, "old\r\n");
    const pf::file_syscalls saved = pf::sys;
    pf::sys.open = other_node::open;
    const bool ok = block.add_line(f.seen + "MAIL3.DAT", lines_of(1));
    pf::sys = saved;
    EXPECT_TRUE(ok);
    EXPECT_EQ(other_node::created, r.at != when::between_letters);
    EXPECT_EQ(other_node::renamed, r.at == when::at_the_create_then_renamed);
    EXPECT_EQ(contents(f), listed() ? r.after_listed : r.after_watched);
  }
}

// A name that holds no plain file of one link is not written, whether the
// folder's reading found it or another node planted it at the moment of
// the create, and the refusal is add_line's.
struct planted {
  static inline std::string path;  // planted at the exclusive create of this path
  static inline std::function<void()> plant;
  static int open(const char* p, int flags, mode_t mode) {
    if (plant && path == p && (flags & O_CREAT) && (flags & O_EXCL)) {
      plant();
      plant = nullptr;
    }
    return pf::real_syscalls().open(p, flags, mode);
  }
};

TEST_P(LetterBlock, a_link_fifo_or_folder_in_the_name_is_refused) {
  struct row {
    const char* name;
    int error;
    std::function<void(const std::string& at, const std::string& outside)> plant;
  } rows[] = {
      {"a symbolic link", pf::err_symlink,
       [](const std::string& at, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
       }},
      {"a hard link", pf::err_links,
       [](const std::string& at, const std::string& outside) {
         ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0);
       }},
      {"a FIFO", pf::err_not_regular,
       [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"a folder", EISDIR,
       [](const std::string& at, const std::string&) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); }},
  };
  for (const row& r : rows) {
    for (const bool at_create : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (at_create ? ", planted at the create" : ", read with the folder"));
      const folder f = fresh();
      const std::string outside = d / "outside";
      testw::write_file(outside, "theirs");
      orph::mail_folder block(f.seen);
      ASSERT_TRUE(block.add_line(f.seen + "MAIL1.DAT", lines_of(0)));
      // Planted by another node (beneath the mount for fuse).
      if (!at_create) {
        // Read with the folder: the block is made again, so that its
        // reading comes after the plant.
        r.plant(f.other + "mail3.dat", outside);
        orph::mail_folder again(f.seen);
        errno = 0;
        EXPECT_FALSE(again.add_line(f.seen + "MAIL3.DAT", lines_of(1)));
        EXPECT_EQ(errno, r.error);
      } else {
        planted::path = f.seen + "MAIL3.DAT";
        const std::string at_composed = f.other + "MAIL3.DAT";
        planted::plant = [&] { r.plant(at_composed, outside); };
        const pf::file_syscalls saved = pf::sys;
        pf::sys.open = planted::open;
        errno = 0;
        const bool ok = block.add_line(f.seen + "MAIL3.DAT", lines_of(1));
        const int err = errno;
        pf::sys = saved;
        EXPECT_FALSE(planted::plant) << "never planted";
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, r.error);
      }
      EXPECT_EQ(testw::read_file(outside), "theirs");
      // Nothing else read or made (a FIFO is not read here: it would wait).
      EXPECT_EQ(testw::list_dir(f.other),
                (std::vector<std::string>{"MAIL1.DAT", at_create ? "MAIL3.DAT" : "mail3.dat"}));
      EXPECT_EQ(testw::read_file(f.other + "MAIL1.DAT"), bytes_of(0));
    }
  }
}

// The folder's readings (its opens for a listing) for a block of letters
// among 2,000 mail files: 40 to new names, 5 to names there in another
// spelling, 5 to names there as composed, 5 more to names the block made.
// add_line reads the folder again for every letter whose composed name is
// not there, where nothing but a reading can tell (stamped, fuse); the
// block reads it once. Where notifications keep the listing the block
// costs what add_line costs. Either way each new name is created once: a
// second letter to it is appended without a create tried first.
struct folder_reads {
  static inline std::string dir;
  static inline int count = 0;
  static inline int creates = 0;
  static int open_dir(const char* p) {
    if (dir == p) ++count;
    return pf::real_syscalls().open_dir(p);
  }
  static int open(const char* p, int flags, mode_t mode) {
    if (std::string(p).rfind(dir, 0) == 0 && (flags & O_CREAT)) ++creates;
    return pf::real_syscalls().open(p, flags, mode);
  }
};

TEST_P(LetterBlock, a_block_reads_the_folder_once_where_nothing_notifies) {
  files before;
  for (int n = 1; n <= 2000; ++n)
    before[(n % 400 == 0 ? "mail" : "MAIL") + std::to_string(n) + (n % 400 == 0 ? ".dat" : ".DAT")] =
        "old\r\n";
  std::vector<std::string> to;
  for (int n = 5001; n <= 5040; ++n) to.push_back("MAIL" + std::to_string(n) + ".DAT");
  for (int n = 400; n <= 2000; n += 400) to.push_back("MAIL" + std::to_string(n) + ".DAT");
  for (int n = 1; n <= 5; ++n) to.push_back("MAIL" + std::to_string(n) + ".DAT");
  for (int n = 5001; n <= 5005; ++n) to.push_back("MAIL" + std::to_string(n) + ".DAT");
  const int not_there_as_composed = 45;
  const int new_names = 40;

  const auto readings = [&](const folder& f, bool as_block) {
    folder_reads::dir = f.seen;
    folder_reads::count = folder_reads::creates = 0;
    const pf::file_syscalls saved = pf::sys;
    pf::sys.open_dir = folder_reads::open_dir;
    pf::sys.open = folder_reads::open;
    orph::mail_folder block(f.seen);
    for (size_t i = 0; i < to.size(); ++i) {
      const std::string fn = f.seen + to[i];
      const std::string s = lines_of(static_cast<int>(i));
      EXPECT_TRUE(as_block ? block.add_line(fn, s) : orph::add_line(fn, s)) << fn;
    }
    pf::sys = saved;
    EXPECT_EQ(folder_reads::creates, new_names);
    return folder_reads::count;
  };
  const folder by_add_line = fresh(before);
  const folder by_block = fresh(before);
  const int per_letter = readings(by_add_line, false);
  const int per_block = readings(by_block, true);
  RecordProperty("readings_by_add_line", per_letter);
  RecordProperty("readings_by_block", per_block);
  if (listed()) {
    EXPECT_EQ(per_letter, not_there_as_composed);
    EXPECT_EQ(per_block, 1);
  } else {
    EXPECT_EQ(per_letter, 1);
    EXPECT_EQ(per_block, per_letter);
  }
  const files got = contents(by_block);
  EXPECT_EQ(got, contents(by_add_line));
  EXPECT_EQ(got.size(), 2040u);
  EXPECT_EQ(got.at("mail800.dat"), "old\r\n" + bytes_of(41));
  EXPECT_EQ(got.at("MAIL5040.DAT"), bytes_of(39));
  EXPECT_EQ(got.at("MAIL5001.DAT"), bytes_of(0) + bytes_of(50));
}

}  // namespace
