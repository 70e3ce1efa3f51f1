// An ORPHAN.CFG whose names and folders hold terminal sequences (the
// clipboard write OSC 52, the screen clear, the bell), and a module list
// whose lines hold them: kidsetup --show and the menu, on a pipe, in plain
// lines and on a terminal, show each control byte as '?' and save the
// record's own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/config.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;

// A text as a failure message shows it: escaped, so that the bytes under
// test do not reach the terminal of whoever runs the tests.
std::string escaped(const std::string& s) { return testing::PrintToString(s); }

const std::string osc52 = "\x1b]52;c;SGVsbG8=\x07";  // sets the terminal's clipboard

// The texts the world is built from.
struct world_texts {
  std::string lord_sub, orph_sub;  // the folders below the start folder
  std::string sysop, bbs;
  std::string list;  // 3RDPARTY.DAT
};

world_texts evil_texts() {
  return {"lord\x1b[2J\x07", "orphan" + osc52, "Sys\x1b[2Jop", "BBS" + osc52 + "\x7f",
          "X.EXE *" + osc52 + "\r\n`6Mod\x07ule\r\n"};
}

// Each control byte as '?', written out here on its own; line ends of the
// module list stay, as they end its lines.
std::string question_marks(std::string s, bool keep_line_ends = false) {
  for (size_t i = 0; i < s.size(); ++i) {
    const bool line_end = keep_line_ends && s.compare(i, 2, "\r\n") == 0;
    if (line_end) ++i;
    else if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == '\x7f') s[i] = '?';
  }
  return s;
}

world_texts twin_of(const world_texts& t) {
  return {question_marks(t.lord_sub), question_marks(t.orph_sub), question_marks(t.sysop),
          question_marks(t.bbs), question_marks(t.list, true)};
}

// The record the world's ORPHAN.CFG copies hold.
std::string record_of(const std::string& root, const world_texts& t) {
  orph::configrec c;
  c.add_path = 1;
  c.added = 1;
  orph::set_text(c.lord_dir, root + "/" + t.lord_sub + "/");
  orph::set_text(c.or_dir, root + "/" + t.orph_sub + "/");
  orph::set_text(c.sysop_name, t.sysop);
  orph::set_text(c.bbs_name, t.bbs);
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

// Builds the world in root (emptied first): ORPHAN.CFG in the start folder
// and in both folders, the module list in LORD's folder.
void build_world(const std::string& root, const world_texts& t) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  const std::string lord = root + "/" + t.lord_sub + "/", orph = root + "/" + t.orph_sub + "/";
  testw::make_dir(lord);
  testw::make_dir(orph);
  const std::string img = record_of(root, t);
  for (const std::string& at : {root + "/", lord, orph}) testw::write_file(at + "ORPHAN.CFG", img);
  testw::write_file(lord + "3RDPARTY.DAT", t.list);
}

TEST(KidsetupControlBytes, SettingsAndModulesReachNoReaderRaw) {
  const std::string bin = KIDSETUP_BIN;
  // L and O with Enter (their samples typed out, the values kept), U (the
  // module list, then no line), Q (saved).
  const std::string keys = "L\n\nO\n\nU\n\nQ\n";
  struct run_case {
    const char* what;
    std::vector<std::string> command;
    std::string own;  // a sequence of the program's own that its output keeps;
                      // empty: the output holds no escape byte at all
    bool keys_on_stdin;
  };
  const std::vector<run_case> cases = {
      {"--show", {bin, "--show"}, "", false},
      {"the menu on a pipe with CLICOLOR_FORCE=1", {bin}, "\x1b[1;36;40m", true},
      {"the menu on a pipe, plain lines", {"/usr/bin/env", "-u", "CLICOLOR_FORCE", bin}, "", true},
      // The keys from a file, the screen a pseudo-terminal that script
      // copies every byte of (script itself reads nothing: no key is
      // echoed on the terminal).
      {"the menu on a terminal",
       {"/usr/bin/script", "-qfec", "env TERM=xterm LANG=C.UTF-8 '" + bin + "' < keys",
        "/dev/null"},
       "\x1b[2J", false},
  };
  const world_texts evil = evil_texts(), twin = twin_of(evil);
  testw::temp_dir dir;
  const auto run = [&](const world_texts& t, const run_case& c) {
    build_world(dir.path, t);
    testw::write_file(dir / "keys", keys);
    return testw::run_program(c.command[0],
                              std::vector<std::string>(c.command.begin() + 1, c.command.end()),
                              dir.path, c.keys_on_stdin ? keys : "");
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.command[0])) {
      ADD_FAILURE() << c.command[0] << " is not installed";
      continue;
    }
    const testw::run_result raw = run(evil, c);
    // What the world left on disk: the saved copies keep the texts' bytes
    // (U clears the added flag), the module list is as it was.
    const std::string lord = dir.path + "/" + evil.lord_sub + "/";
    const auto texts = [](const std::string& img) {
      return img.substr(orph::cfg_off::lord_dir, orph::cfg_off::reserved - orph::cfg_off::lord_dir);
    };
    const std::string record = record_of(dir.path, evil);
    for (const std::string& copy : {dir.path + "/", lord, dir.path + "/" + evil.orph_sub + "/"})
      EXPECT_EQ(texts(testw::read_file(copy + "ORPHAN.CFG")), texts(record)) << escaped(copy);
    EXPECT_EQ(testw::read_file(lord + "3RDPARTY.DAT"), evil.list);

    // Byte for byte what kidsetup shows for texts that hold '?' already.
    const testw::run_result expected = run(twin, c);
    EXPECT_EQ(raw.status, 0) << escaped(raw.err);
    EXPECT_EQ(raw.status, expected.status);
    EXPECT_EQ(raw.out, expected.out);
    EXPECT_EQ(raw.err, expected.err);
    EXPECT_EQ(raw.err, "");

    if (c.own.empty())
      EXPECT_EQ(raw.out.find('\x1b'), std::string::npos) << escaped(raw.out);
    else
      EXPECT_NE(raw.out.find(c.own), std::string::npos) << escaped(raw.out);
    EXPECT_EQ(raw.out.find('\x07'), std::string::npos) << escaped(raw.out);
    EXPECT_EQ(raw.out.find("\x1b]"), std::string::npos) << escaped(raw.out);
    EXPECT_EQ(raw.out.find('\x7f'), std::string::npos) << escaped(raw.out);

    // The texts are there, in their shown form.
    const std::string lord_shown = dir.path + "/lord?[2J?/";
    if (c.command.back() == "--show") {
      EXPECT_NE(raw.out.find("lord_dir=" + lord_shown + "\nor_dir=" + dir.path +
                             "/orphan?]52;c;SGVsbG8=?/\nsysop_name=Sys?[2Jop\n"
                             "bbs_name=BBS?]52;c;SGVsbG8=??\n"),
                std::string::npos)
          << escaped(raw.out);
      continue;
    }
    for (const std::string& shown :
         {"Currently " + std::string(c.own.empty() ? "" : "\x1b[1;36;40m") + "Sys?[2Jop",
          std::string("X.EXE *?]52;c;SGVsbG8=?"), std::string("Mod?ule"),
          "Saved " + lord_shown + "ORPHAN.CFG"})
      EXPECT_NE(raw.out.find(shown), std::string::npos) << shown << " in\n" << escaped(raw.out);
  }
}

}  // namespace
