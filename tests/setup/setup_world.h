// The setup program's test world: LORD's and the add-on's directories in a
// temporary directory, configuration images, and reading its screens.
#pragma once
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/config.h"
#include "platform/base/bytes.h"
#include "support/world.h"

namespace setup_test {


inline const std::string title_line = "`6Velmar's Orphanage\r\n";

// A temporary world: LORD's directory and the add-on's, both spelled in
// lower case on disk (temp_dir's own name may hold upper-case letters).
struct world {
  testw::temp_dir t;
  std::string lord = t.path + "/lord/";
  std::string orphan = t.path + "/orphan/";
  world() {
    testw::make_dir(lord);
    testw::make_dir(orphan);
  }
  std::string entry() const { return orphan + "ORPHAN.EXE *\r\n" + title_line; }
};

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A configuration image with the two setup flags set.
inline std::string cfg(const world& w, int16_t add_path, int16_t added, int16_t day = 0,
                int16_t firstrun = 0) {
  std::string img = testw::config_image(w.lord, w.orphan, day, firstrun);
  auto* p = reinterpret_cast<uint8_t*>(img.data());
  orph::put_i16(p + orph::cfg_off::add_path, add_path);
  orph::put_i16(p + orph::cfg_off::added, added);
  return img;
}

inline int16_t i16_at(const std::string& img, size_t off) {
  return orph::get_i16(reinterpret_cast<const uint8_t*>(img.data()) + off);
}

// A text field of a configuration image, up to its NUL.
inline std::string text_at(const std::string& img, size_t off) {
  std::string f = img.substr(off, orph::cfg_text_size);
  return f.substr(0, f.find('\0'));
}

// Output without escape sequences, cut at CR LF.
inline std::vector<std::string> plain_lines(const std::string& out) {
  std::string plain;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !std::isalpha(static_cast<unsigned char>(out[i]))) ++i;
      continue;
    }
    plain += out[i];
  }
  return testw::crlf_lines(plain);
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Waits until the menu stands freshly drawn: the title on the top row and
// the choice prompt on row 15 (a listing scrolls both away).
inline bool wait_menu(const testw::tmux_session& s, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    auto rows = s.screen();
    if (rows.size() > 14 && rows[0].rfind("Velmar's Orphanage Configuration", 0) == 0 &&
        rows[14] == "Your choice, warrior:")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline testw::run_result run_setup(const std::string& cwd, const std::string& keys) {
  return testw::run_program(KIDSETUP_BIN, {}, cwd, keys);
}

}  // namespace setup_test
