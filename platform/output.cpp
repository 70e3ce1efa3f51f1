// Standard output and standard error: the output queue and its flush, the
// gathering of output for a reader that is no terminal, plain output, and
// the sinks that tests capture output with.
#include "platform/output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/fdio.h"
#include "platform/sigout.h"
#include "platform/test_hooks.h"

namespace pf {

namespace {

// Queued output beyond this is written out even before out_flush().
constexpr size_t out_limit = size_t{64} * 1024;

std::string g_out;  // queued standard output, code page 437
bool g_gather = false;  // standard output is gathered (sigout.h)

std::function<void(std::string_view)> g_out_sink;
std::function<void(std::string_view)> g_err_sink;

// Plain output: the line being built (code page 437), the column where the
// next character lands, and how far an escape sequence has been read.
bool g_plain = false;
std::string g_line;
size_t g_line_col = 0;
enum class esc_state { none, after_esc, in_csi };
esc_state g_esc = esc_state::none;

// Bytes for standard output as the device gets them: gathered, or written.
void to_stdout(std::string_view bytes) {
  if (g_gather)
    gather_stdout(bytes);
  else
    device_write(1, bytes);
}

// ---- plain output -------------------------------------------------------

// Appends the line being built to out, trailing blanks dropped, and starts
// a new one.
void finish_line(std::string& out) {
  size_t end = g_line.find_last_not_of(' ');
  out.append(g_line, 0, end == std::string::npos ? 0 : end + 1);
  out.push_back('\n');
  g_line.clear();
  g_line_col = 0;
}

// Steps through an escape sequence: true when b belongs to one (ESC and
// one byte, or ESC [ with its parameters up to the final byte) and is
// skipped.
bool skip_escape(uint8_t b) {
  if (g_esc == esc_state::after_esc) {
    g_esc = b == '[' ? esc_state::in_csi : esc_state::none;
    return true;
  }
  if (g_esc == esc_state::in_csi) {
    if (b >= 0x20 && b <= 0x3F) return true;  // parameters and intermediates
    g_esc = esc_state::none;
    if (b >= 0x40 && b <= 0x7E) return true;  // the final byte
  }
  return false;
}

// Puts a printable character at the column, blanks filling any gap.
void place_char(char ch) {
  if (g_line.size() < g_line_col) g_line.resize(g_line_col, ' ');
  if (g_line_col < g_line.size())
    g_line[g_line_col] = ch;
  else
    g_line.push_back(ch);
  ++g_line_col;
}

// Everything but the control characters (bytes 128..255 included).
bool printable(uint8_t b) { return b >= 0x20 && b != 0x7F; }

// Runs bytes through the line being built; returns the lines they finish.
// An escape sequence is skipped whole.
std::string render_plain(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Printable text at the line's end, outside an escape sequence, is
    // appended as one piece.
    if (g_esc == esc_state::none && g_line_col == g_line.size()) {
      size_t end = at;
      while (end < bytes.size() && printable(static_cast<uint8_t>(bytes[end]))) ++end;
      if (end > at) {
        g_line.append(bytes, at, end - at);
        g_line_col = g_line.size();
        at = end - 1;
        continue;
      }
    }
    const char ch = bytes[at];
    const auto b = static_cast<uint8_t>(ch);
    if (skip_escape(b)) continue;
    switch (b) {
      case 0x1B:
        g_esc = esc_state::after_esc;
        break;
      case '\n':
        finish_line(out);
        break;
      case '\r':
        g_line_col = 0;
        break;
      case '\b':
        if (g_line_col > 0) --g_line_col;
        break;
      case '\t':
        g_line_col = (g_line_col / 8 + 1) * 8;
        break;
      default:
        if (!printable(b)) break;  // bell and the other controls
        place_char(ch);
        break;
    }
  }
  return out;
}

// Bytes for the device in its character set: ASCII is the same in every
// one, and goes as it is.
void to_device(std::string_view cp437) {
  const bool ascii = std::all_of(cp437.begin(), cp437.end(),
                                 [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii)
    to_stdout(cp437);
  else
    to_stdout(device_bytes(cp437));
}

// Hands finished plain lines to the sink or the device.
void put_plain(const std::string& lines) {
  if (lines.empty()) return;
  if (g_out_sink)
    g_out_sink(lines);
  else
    to_device(lines);
}

}  // namespace

// ---- standard output ----------------------------------------------------

void out_write(std::string_view bytes) {
  g_out.append(bytes);
  if (g_out.size() >= out_limit) out_flush();
}

void out_flush() {
  if (g_out.empty()) return;
  std::string pending;
  pending.swap(g_out);
  if (g_plain) {
    put_plain(render_plain(pending));
  } else if (g_out_sink) {
    g_out_sink(pending);
  } else {
    to_device(pending);
  }
  // The queue's buffer back, for the next line, unless something was
  // queued meanwhile (by a sink).
  if (g_out.empty()) {
    pending.clear();
    g_out.swap(pending);
  }
}

void gather_output(bool on) {
  if (!on) out_push();
  g_gather = on && ::isatty(1) != 1;
  // What is gathered goes out at exit even without console_init().
  static bool hooked = false;
  if (g_gather && !hooked) hooked = std::atexit([] { out_push(); }) == 0;
}

void out_push() {
  if (g_gather) write_gathered_stdout();
}

void err_write(std::string_view bytes) {
  out_flush();
  out_push();
  if (g_err_sink) {
    g_err_sink(bytes);
  } else {
    device_write(2, device_bytes(bytes));
  }
}

bool stdout_is_terminal() { return ::isatty(1) == 1; }

// ---- plain output -------------------------------------------------------

void set_plain_output(bool on) {
  if (on == g_plain) return;
  out_flush();
  if (g_plain) out_end_line();
  g_plain = on;
  g_line.clear();
  g_line_col = 0;
  g_esc = esc_state::none;
}

bool plain_output() { return g_plain; }

void out_end_line() {
  if (!g_plain) return;
  if (g_out.empty() && g_line.empty()) {  // nothing queued, nothing on the line
    g_line_col = 0;
    return;
  }
  out_flush();
  if (g_line.find_first_not_of(' ') == std::string::npos) {
    g_line.clear();
    g_line_col = 0;
    return;
  }
  std::string out;
  finish_line(out);
  put_plain(out);
}

// The last line, even when it was never ended, and whatever was gathered.
void out_finish() {
  out_flush();
  if (g_plain && !g_line.empty()) {
    std::string out;
    finish_line(out);
    put_plain(out);
  }
  out_push();
}

// ---- sinks and the device -------------------------------------------------

void set_out_sink(std::function<void(std::string_view)> sink) {
  out_flush();
  out_push();
  g_out_sink = std::move(sink);
}

void set_err_sink(std::function<void(std::string_view)> sink) { g_err_sink = std::move(sink); }

void device_write(int fd, std::string_view bytes) {
  write_how how;
  how.direct = true;
  (void)write_all(fd, bytes.data(), bytes.size(), how);
}

}  // namespace pf
