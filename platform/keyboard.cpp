// The keyboard: key_read and the key sources, with the decoding of what a
// terminal sends (escape sequences, UTF-8) into DOS key codes.
#include "platform/keyboard.h"

#include <unistd.h>

#include <deque>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/terminal_state.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"

namespace pf {

namespace {

// How long the rest of an escape sequence or a UTF-8 character may take
// to arrive after its first byte.
constexpr int sequence_wait_ms = 50;

// What decoding the start of the input did.
enum class decoded { taken, unfinished };

// The escape sequence at the start of the input: a key's two codes, none
// for a sequence that stands for no key, or a lone ESC as 27 (then the
// bytes after it are decoded anew). `final_`: no more bytes will come.
decoded decode_escape(bool final_) {
  size_t used = 0;
  uint8_t scan = 0;
  parse_result r = parse_key_sequence(terminal.inbuf, used, scan);
  if (r == parse_result::complete) {
    if (scan != 0) {  // scan 0: a sequence that stands for no key
      terminal.keys.push_back(0);
      terminal.keys.push_back(scan);
    }
    terminal.inbuf.erase(0, used);
    return decoded::taken;
  }
  if (r == parse_result::partial && !final_) return decoded::unfinished;
  terminal.keys.push_back(27);
  terminal.inbuf.erase(0, 1);
  return decoded::taken;
}

// The UTF-8 character at the start of the input: its code-page-437 byte,
// or nothing for a character the code page lacks and for bytes that are no
// character. An unfinished one waits for its rest unless `final_`.
decoded decode_utf8(bool final_) {
  uint32_t cp = 0;
  size_t used = 0;
  const utf8_form f = utf8_decode(terminal.inbuf, cp, used);
  if (f == utf8_form::truncated && !final_) return decoded::unfinished;
  if (f == utf8_form::whole) {
    int c = cp437_from_unicode(cp);
    if (c >= 0) terminal.keys.push_back(c);
  }
  terminal.inbuf.erase(0, used);
  return decoded::taken;
}

// Moves decodable input from the bytes read to the key codes. `final_`
// says no more bytes will come for an unfinished sequence, which is then
// given up: an unfinished escape sequence yields its ESC as 27 (the bytes
// after it are decoded anew), an unfinished UTF-8 character is dropped.
// Returns true when decoding stopped at an unfinished sequence.
bool decode_input(bool final_) {
  while (!terminal.inbuf.empty()) {
    const auto b = static_cast<uint8_t>(terminal.inbuf[0]);
    decoded d = decoded::taken;
    if (b == 0x1B) {
      d = decode_escape(final_);
    } else if (utf8_mode() && b >= 0x80) {
      d = decode_utf8(final_);
    } else {
      terminal.keys.push_back(b == erase_byte() ? 8 : b);
      terminal.inbuf.erase(0, 1);
    }
    if (d == decoded::unfinished) return true;
  }
  return false;
}

// The next decoded code, or key_eof when there is none.
int next_key() {
  if (terminal.keys.empty()) return key_eof;
  int c = terminal.keys.front();
  terminal.keys.pop_front();
  return c;
}

// The rest of an unfinished sequence gets its short wait whatever the
// caller's time limit, so that a lone ESC is told from a key's sequence;
// when it does not come, what is there is decoded as it stands. A change
// of the window's size is delivered once the sequence is whole. True when
// the input ended.
bool wait_for_rest() {
  input_wait r = read_input(0, sequence_wait_ms, terminal.inbuf);
  if (r == input_wait::resize) return false;
  if (r == input_wait::eof) terminal.eof = true;
  if (r != input_wait::data) decode_input(true);
  return terminal.eof;
}

// Reads standard input until a key code is queued, the time is up or the
// input ends.
int read_stdin_key(int timeout_ms) {
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    bool unfinished = decode_input(false);
    if (!terminal.keys.empty()) break;
    if (!unfinished && take_resize()) return key_resize;
    if (unfinished) {
      if (wait_for_rest()) break;
      continue;
    }
    // With no time left, still take what is already there.
    input_wait r = read_input(0, ms_until(deadline), terminal.inbuf);
    if (r == input_wait::resize) continue;
    if (r == input_wait::timeout) return key_timeout;
    if (r == input_wait::eof) {
      terminal.eof = true;
      decode_input(true);
      break;
    }
  }
  return next_key();
}

}  // namespace

int key_read(int timeout_ms) {
  // Whatever the reader is to answer is out before the program waits.
  out_push();
  if (terminal.key_source) return terminal.key_source(timeout_ms);
  if (terminal.keys.empty() && terminal.eof) decode_input(true);  // bytes kept by tty_cursor
  if (!terminal.keys.empty()) return next_key();
  if (terminal.eof) return key_eof;
  raw_begin();
  int c = read_stdin_key(timeout_ms);
  raw_end();
  return c;
}

void set_key_source(std::function<int(int timeout_ms)> source) {
  terminal.key_source = std::move(source);
}

bool keys_from_terminal() { return terminal.key_source || ::isatty(0) == 1; }

void keys_typed_ahead(std::string_view bytes) { terminal.inbuf += bytes; }

}  // namespace pf
