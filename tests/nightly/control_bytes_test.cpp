// A world whose players are named with terminal sequences (the clipboard
// write OSC 52, the screen clear, the bell) and whose configured folders
// hold them: kidsweep shows, logs and mails every such text with '?' for
// each control byte, on a pipe, in plain lines and on a terminal, and
// keeps the records' own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/config.h"
#include "night_world.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using nw::rec;

// A text as a failure message shows it: escaped, so that the bytes under
// test do not reach the terminal of whoever runs the tests.
std::string escaped(const std::string& s) { return testing::PrintToString(s); }

const std::string osc52 = "\x1b]52;c;SGVsbG8=\x07";  // sets the terminal's clipboard
const std::string clear_screen = "\x1b[2J";
const std::string bell = "\x07";

// The texts the world is built from.
struct world_texts {
  std::vector<std::string> names;
  std::string lord_sub, orph_sub;  // the folders below the start folder
  std::string sysop, bbs;
};

world_texts evil_texts() {
  // The second name ends in a code-page-437 letter, the fourth holds NUL,
  // CR LF, DEL and a colour code of the game.
  return {{osc52, clear_screen + "\x82", "Be" + bell + "ll",
           std::string("N\0u\r\nl\x7f`@x", 10)},
          "lord" + clear_screen + bell,
          "orphan" + osc52,
          "Sys" + clear_screen + "op",
          "BBS" + bell};
}

// Each control byte as '?', written out here on its own.
std::string question_marks(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
  return s;
}

// The same world with every text already in the form it must be shown in.
world_texts twin_of(const world_texts& t) {
  world_texts q = t;
  for (std::string& n : q.names) n = question_marks(n);
  for (std::string* s : {&q.lord_sub, &q.orph_sub, &q.sysop, &q.bbs}) *s = question_marks(*s);
  return q;
}

// Builds the world in root (emptied first): four unmarried players of
// level 1 with 9 children each, room for 16 more children in the orphanage
// (the 7 of each of the first two players and 2 of the fourth's, who gets
// the other 5 back), the third player able to bribe, and the fourth
// player's mail file a folder, so that the letter telling of the 2 that
// stayed fails with a path in the LORD folder.
void build_world(const std::string& root, const world_texts& t) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  const std::string lord = root + "/" + t.lord_sub + "/", orph = root + "/" + t.orph_sub + "/";
  testw::make_dir(lord);
  testw::make_dir(orph);
  std::vector<std::string> recs;
  for (const std::string& n : t.names)
    recs.push_back(rec(n, "Real " + std::to_string(recs.size()), 1, 9));
  testw::write_file(lord + "PLAYER.DAT", nw::join(recs));
  testw::make_dir(lord + "MAIL3.DAT");
  testw::write_file(orph + "VELMAR.USR", testw::acct_image(2, 5000));
  testw::write_file(orph + "ORPHAN.DAT", nw::i16_image(32751));
  orph::configrec c;
  c.day = static_cast<int16_t>(testw::today_day() % 31 + 1);
  c.firstrun = 1;
  orph::set_text(c.lord_dir, lord);
  orph::set_text(c.or_dir, orph);
  orph::set_text(c.sysop_name, t.sysop);
  orph::set_text(c.bbs_name, t.bbs);
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  for (const std::string& at : {root + "/", lord, orph}) testw::write_file(at + "ORPHAN.CFG", img);
}

// What a night gave its readers: the exit status, the two outputs, and the
// logs and letters it wrote, by their paths below the start folder (in
// their shown form, so that the two worlds' paths meet).
struct night_output {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> files;
  std::string players;  // PLAYER.DAT after the night
};

night_output run_night(const std::string& root, const world_texts& t,
                       const std::vector<std::string>& command) {
  build_world(root, t);
  const testw::run_result r = testw::run_program(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()), root);
  night_output o{r.status, r.out, r.err, {}, {}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    const bool shown_file =
        name == "ORPHAN.LOG" || name == "ORPHAN.ERR" || name.rfind("MAIL", 0) == 0;
    if (!e.is_regular_file() || !shown_file) continue;
    o.files[question_marks(fs::relative(e.path(), root).string())] =
        testw::read_file(e.path().string());
  }
  o.players = testw::read_file(root + "/" + t.lord_sub + "/PLAYER.DAT");
  return o;
}

// Describes the first control byte of text that is not one of allowed, or
// gives "" when there is none.
std::string stray_control(const std::string& text, const std::string& allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 || b == 0x7f) && allowed.find(text[i]) == std::string::npos)
      return "byte " + std::to_string(b) + " at " + std::to_string(i) + " in " +
             testing::PrintToString(text.substr(i < 20 ? 0 : i - 20, 40));
  }
  return "";
}

TEST(KidsweepControlBytes, NamesAndFoldersReachNoReaderRaw) {
  const std::string bin = KIDSWEEP_BIN;
  const bool have_script = fs::exists("/usr/bin/script");
  struct run_case {
    const char* what;
    std::vector<std::string> command;
    bool terminal;    // standard output and standard error are a terminal
    std::string own;  // a sequence of the program's own that its output keeps;
                      // empty: the output holds no escape byte at all
  };
  const std::vector<run_case> cases = {
      {"a pipe with CLICOLOR_FORCE=1", {bin}, false, "\x1b[1;36;40mDone!"},
      {"a pipe, plain lines", {"/usr/bin/env", "-u", "CLICOLOR_FORCE", bin}, false, ""},
      {"a quiet run", {bin, "--quiet"}, false, ""},
      {"a dry run", {bin, "--dry-run"}, false, ""},
      // A pseudo-terminal that never answers; script copies every byte the
      // night writes to it.
      {"a terminal",
       {"/usr/bin/script", "-qfec", "env TERM=xterm LANG=C.UTF-8 '" + bin + "'", "/dev/null"},
       true, "\x1b[2J\x1b[H"},
  };
  const world_texts evil = evil_texts(), twin = twin_of(evil);
  testw::temp_dir dir;
  const std::string lord_shown = dir.path + "/lord?[2J?/";
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.terminal && !have_script) {
      ADD_FAILURE() << "script (util-linux) is not installed";
      continue;
    }
    const night_output raw = run_night(dir.path, evil, c.command);
    const night_output expected = run_night(dir.path, twin, c.command);

    // Byte for byte what the night shows for names that hold '?' already.
    EXPECT_EQ(raw.status, expected.status);
    EXPECT_EQ(raw.out, expected.out);
    EXPECT_EQ(raw.err, expected.err);
    EXPECT_EQ(raw.files, expected.files);

    if (c.own.empty())
      EXPECT_EQ(raw.out.find('\x1b'), std::string::npos) << escaped(raw.out);
    else
      EXPECT_NE(raw.out.find(c.own), std::string::npos) << escaped(raw.out);
    // No clipboard write or bell anywhere; nothing but line ends in the
    // logs, the letters and standard error.
    for (const std::string* s : {&raw.out, &raw.err}) {
      EXPECT_EQ(s->find(bell), std::string::npos) << escaped(*s);
      EXPECT_EQ(s->find("\x1b]"), std::string::npos) << escaped(*s);
    }
    EXPECT_EQ(stray_control(raw.err, "\n"), "");
    for (const auto& [path, bytes] : raw.files)
      EXPECT_EQ(stray_control(bytes, "\r\n"), "") << path;

    // The records keep their names' bytes; only the children changed, as
    // they did for the twin names.
    ASSERT_EQ(raw.players.size(), 4 * orph::lord_user_size);
    for (size_t r = 0; r < 4; ++r) {
      const size_t at = r * orph::lord_user_size;
      const std::string before = rec(evil.names[r], "Real " + std::to_string(r), 1, 9);
      EXPECT_EQ(raw.players.substr(at, 72), before.substr(0, 72)) << "record " << r;
      EXPECT_EQ(raw.players.substr(at + 72, orph::lord_user_size - 72),
                expected.players.substr(at + 72, orph::lord_user_size - 72))
          << "record " << r;
    }

    // The texts are there, in their shown form.
    if (std::string(c.what) == "a dry run") {
      EXPECT_EQ(raw.status, 0);
      EXPECT_NE(raw.out.find("Would take 7 kids from ?]52;c;SGVsbG8=? (player 0"),
                std::string::npos)
          << escaped(raw.out);
      EXPECT_NE(raw.out.find("Be?ll (player 2, 9 children, level 1) would bribe"),
                std::string::npos);
      // `@ is the name's colour code, which plain lines leave out.
      EXPECT_NE(raw.out.find("Would give 5 kids back to N?u??l?x"), std::string::npos);
      EXPECT_TRUE(raw.files.empty());
      continue;
    }
    EXPECT_EQ(raw.status, 2);
    const std::string shown_err =
        c.terminal ? raw.out : raw.err;  // on a terminal, standard error is the terminal too
    EXPECT_NE(shown_err.find("Unable to write " + lord_shown + "MAIL3.DAT: Is a directory"),
              std::string::npos)
        << escaped(shown_err);
    const auto file = [&](const std::string& rel) {
      const auto f = raw.files.find(rel);
      return f == raw.files.end() ? std::string() : f->second;
    };
    const std::string log = file("orphan?]52;c;SGVsbG8=?/ORPHAN.LOG");
    for (const char* line :
         {"Took 7 kids from ?]52;c;SGVsbG8=?\r\n", "Be?ll has bribed.  Skipped for now.\r\n",
          "Took 7 kids from ?[2J\x82\r\n", "Gave 5 kids back to N?u??l?`@x: the Orphanage is full\r\n"})
      EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << escaped(log);
    EXPECT_NE(file("orphan?]52;c;SGVsbG8=?/ORPHAN.ERR").find(lord_shown + "MAIL3.DAT"),
              std::string::npos);
    EXPECT_EQ(raw.files.count("lord?[2J?/MAIL0.DAT"), 1u);
    EXPECT_EQ(raw.files.count("lord?[2J?/MAIL1.DAT"), 1u);
  }
}

// A configured folder that is not there is named on every output of the
// night that stops on it, in its shown form.
TEST(KidsweepControlBytes, AMissingOrphanageFolderIsNamedInItsShownForm) {
  testw::temp_dir dir;
  world_texts evil = evil_texts();
  const auto stop_on_missing_folder = [&](const world_texts& t) {
    build_world(dir.path, t);
    fs::remove_all(dir.path + "/" + t.orph_sub);
    return testw::run_program(KIDSWEEP_BIN, {}, dir.path);
  };
  const testw::run_result raw = stop_on_missing_folder(evil);
  const testw::run_result expected = stop_on_missing_folder(twin_of(evil));
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.out, expected.out);
  EXPECT_EQ(raw.err, expected.err);
  EXPECT_EQ(stray_control(raw.err, "\n"), "");
  const std::string folder = dir.path + "/orphan?]52;c;SGVsbG8=?/";
  EXPECT_NE(raw.err.find("Orphanage Directory Not Found! (" + folder + "): " + folder +
                         " is no folder"),
            std::string::npos)
      << escaped(raw.err);
  EXPECT_NE(raw.out.find("Orphanage Directory Not Found! (" + folder + ")"), std::string::npos);
}

}  // namespace
