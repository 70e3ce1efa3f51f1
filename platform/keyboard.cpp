// The keyboard: key_read and the key sources, with the decoding of what a
// terminal sends (escape sequences, UTF-8) into DOS key codes.
#include "platform/keyboard.h"

#include <unistd.h>

#include <deque>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"

namespace pf {

namespace {

// How long the rest of an escape sequence or a UTF-8 character may take
// to arrive after its first byte.
constexpr int sequence_wait_ms = 50;

std::function<int(int)> g_key_source;
bool g_source_is_terminal = true;

// Keyboard state: bytes read but not yet decoded, decoded codes not yet
// delivered, and the end of input once seen.
std::string g_inbuf;
std::deque<int> g_keys;
bool g_eof = false;

// What decoding the start of the input did.
enum class decoded { taken, unfinished };

// The escape sequence at the start of the input: a key's two codes, none
// for a sequence that stands for no key, or a lone ESC as 27 (then the
// bytes after it are decoded anew). `final_`: no more bytes will come.
decoded decode_escape(bool final_) {
  size_t used = 0;
  uint8_t scan = 0;
  parse_result r = parse_key_sequence(g_inbuf, used, scan);
  if (r == parse_result::complete) {
    if (scan != 0) {  // scan 0: a sequence that stands for no key
      g_keys.push_back(0);
      g_keys.push_back(scan);
    }
    g_inbuf.erase(0, used);
    return decoded::taken;
  }
  if (r == parse_result::partial && !final_) return decoded::unfinished;
  g_keys.push_back(27);
  g_inbuf.erase(0, 1);
  return decoded::taken;
}

// The UTF-8 character at the start of the input: its code-page-437 byte,
// or nothing for a character the code page lacks and for bytes that are no
// character. An unfinished one waits for its rest unless `final_`.
decoded decode_utf8(bool final_) {
  uint32_t cp = 0;
  size_t used = 0;
  const utf8_form f = utf8_decode(g_inbuf, cp, used);
  if (f == utf8_form::truncated && !final_) return decoded::unfinished;
  if (f == utf8_form::whole) {
    int c = cp437_from_unicode(cp);
    if (c >= 0) g_keys.push_back(c);
  }
  g_inbuf.erase(0, used);
  return decoded::taken;
}

// Moves decodable input from g_inbuf to g_keys. `final_` says no more
// bytes will come for an unfinished sequence, which is then given up:
// an unfinished escape sequence yields its ESC as 27 (the bytes after it
// are decoded anew), an unfinished UTF-8 character is dropped. Returns
// true when decoding stopped at an unfinished sequence.
bool decode_input(bool final_) {
  while (!g_inbuf.empty()) {
    const auto b = static_cast<uint8_t>(g_inbuf[0]);
    decoded d = decoded::taken;
    if (b == 0x1B) {
      d = decode_escape(final_);
    } else if (utf8_mode() && b >= 0x80) {
      d = decode_utf8(final_);
    } else {
      g_keys.push_back(b == erase_byte() ? 8 : b);
      g_inbuf.erase(0, 1);
    }
    if (d == decoded::unfinished) return true;
  }
  return false;
}

// The next decoded code, or key_eof when there is none.
int next_key() {
  if (g_keys.empty()) return key_eof;
  int c = g_keys.front();
  g_keys.pop_front();
  return c;
}

// The rest of an unfinished sequence gets its short wait whatever the
// caller's time limit, so that a lone ESC is told from a key's sequence;
// when it does not come, what is there is decoded as it stands. A change
// of the window's size is delivered once the sequence is whole. True when
// the input ended.
bool wait_for_rest() {
  input_wait r = read_input(0, sequence_wait_ms, g_inbuf);
  if (r == input_wait::resize) return false;
  if (r == input_wait::eof) g_eof = true;
  if (r != input_wait::data) decode_input(true);
  return g_eof;
}

// Reads standard input until a key code is queued, the time is up or the
// input ends.
int read_stdin_key(int timeout_ms) {
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    bool unfinished = decode_input(false);
    if (!g_keys.empty()) break;
    if (!unfinished && take_resize()) return key_resize;
    if (unfinished) {
      if (wait_for_rest()) break;
      continue;
    }
    // With no time left, still take what is already there.
    input_wait r = read_input(0, ms_until(deadline), g_inbuf);
    if (r == input_wait::resize) continue;
    if (r == input_wait::timeout) return key_timeout;
    if (r == input_wait::eof) {
      g_eof = true;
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
  if (g_key_source) return g_key_source(timeout_ms);
  if (g_keys.empty() && g_eof) decode_input(true);  // bytes kept by tty_cursor
  if (!g_keys.empty()) return next_key();
  if (g_eof) return key_eof;
  raw_begin();
  int c = read_stdin_key(timeout_ms);
  raw_end();
  return c;
}

void set_key_source(std::function<int(int timeout_ms)> source) { g_key_source = std::move(source); }

bool keys_from_terminal() { return g_key_source ? g_source_is_terminal : ::isatty(0) == 1; }

void set_keys_from_terminal(bool on) { g_source_is_terminal = on; }

void keys_typed_ahead(std::string_view bytes) { g_inbuf += bytes; }

}  // namespace pf
