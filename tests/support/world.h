// Test helpers: temporary worlds on disk, record images, and running the
// real programs (plainly or inside a tmux terminal).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/lord_user.h"

namespace testw {

// A fresh directory under /tmp, removed with everything in it at the end.
struct temp_dir {
  std::string path;  // no trailing slash
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
void make_dir(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names
// Gives root and everything below it (links themselves, not what they
// lead to) to uid:gid; a failure fails the test.
void chown_tree(const std::string& root, unsigned uid, unsigned gid);

// This boot and pid namespace as lock tokens name them: the first 16 hex
// digits of the boot's id, ':', the inode number of the pid namespace.
std::string lock_node();
// A lock token that a run of `program` on this machine, boot and pid
// namespace left when it ended (its pid is a reaped child's): a lock that
// is taken over at once.
std::string ended_token(const std::string& program, const std::string& hex16);

// Sets an environment variable for the programs a test starts, for the
// object's lifetime.
struct env_var {
  std::string name;
  env_var(const std::string& n, const std::string& v);
  ~env_var();
  env_var(const env_var&) = delete;
  env_var& operator=(const env_var&) = delete;
};

// Record images.
struct player_fields {
  std::string name = "Player";
  std::string real_name = "Real Name";
  int16_t level = 1;
  int16_t kids = 0;
  int16_t married = -1;  // -1 unmarried
};
std::string player_image(const player_fields& p);
// A player record's image, as encode_warrior writes it.
std::string warrior_image(const orph::LORD_USER_REC& w);
std::string config_image(const std::string& lord_dir, const std::string& or_dir, int16_t day = 0,
                         int16_t firstrun = 0);
std::string acct_image(int16_t unum, uint32_t gold);

// n pseudo-random bytes, the same for the same seed.
std::string random_bytes(size_t n, uint32_t seed);
inline const uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The date every test and every program a test starts takes as today
// (fixed for the test process at start, and set as ORPH_TODAY for the
// test build of the programs it starts).
constexpr const char* test_today = "2027-03-07";

// Today's day of the month and the log prefix "MM/DD/YY : ".
int today_day();
std::string log_prefix();

// Splits text at CR LF.
std::vector<std::string> crlf_lines(const std::string& text);

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs bin with args in cwd; stdin gets stdin_data then end of input
// (or /dev/null when empty). Killed after timeout_s.
run_result run_program(const std::string& bin, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& stdin_data = "",
                       int timeout_s = 60);

// A program running in a detached tmux session of its own server.
class tmux_session {
 public:
  // Starts `command` (run by sh -c) in cwd on a cols x rows terminal with
  // the given locale.
  tmux_session(const std::string& command, const std::string& cwd, int cols = 80, int rows = 25,
               const std::string& lang = "C.UTF-8");
  ~tmux_session();
  // The visible screen, one string per row (trailing blanks dropped).
  std::vector<std::string> screen() const;
  // The screen with escape sequences for colors (capture-pane -e).
  std::vector<std::string> screen_with_colors() const;
  // Types keys as tmux send-keys takes them (-l for literal text).
  void send_keys(const std::string& keys) const;
  void send_literal(const std::string& text) const;
  // Waits until some row contains text; false after timeout_ms.
  bool wait_for(const std::string& text, int timeout_ms = 10000) const;
  // Waits until the program has ended; false after timeout_ms.
  bool wait_exit(int timeout_ms = 10000) const;
  // The exit status, after wait_exit().
  int exit_status() const;
  // Changes the terminal's size, as a window that is resized does.
  void resize(int cols, int rows) const;
  // Writes text straight to the terminal, past the program (as another
  // program writing to the same terminal would).
  void write_to_terminal(const std::string& text) const;
  // From now on, appends every byte the program writes to the terminal to
  // the file path.
  void record_output(const std::string& path) const;

 private:
  std::string socket_;
  std::string status_file_;
  std::string tmux(const std::string& args) const;
};

bool have_tmux();

// A cell of a screen captured with colours whose text colour is not told
// from its background on every terminal: both given and equal, or one
// given and the other left to the terminal's own (white text on a
// terminal with a white background). Describes the first such cell
// ("row 3 col 5 'x': fg 15 on default"), or "" when every non-blank cell
// is readable.
std::string unreadable_cell(const std::vector<std::string>& rows_with_colors);

}  // namespace testw
