// Standard output and standard error: the output queue and its flush, the
// gathering of output for a reader that is no terminal, plain output, the
// reader's character set, and the sinks that tests capture output with.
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

enum class esc_state { none, after_esc, in_csi };

// What standard output and standard error keep between calls: the queue,
// whether it is gathered, the sinks, the line plain output is building and
// the reader's character set.
struct output_state {
  std::string out;            // queued standard output, code page 437
  bool gather = false;        // standard output is gathered (sigout.h)
  bool push_at_exit = false;  // out_push() is registered to run at exit

  std::function<void(std::string_view)> out_sink;
  std::function<void(std::string_view)> err_sink;

  // Plain output: the line being built (code page 437), the column where
  // the next character lands, and how far an escape sequence has been read.
  bool plain = false;
  std::string line;
  size_t line_col = 0;
  esc_state esc = esc_state::none;

  charset reader = charset::ascii;
};
output_state output;

// Bytes for standard output as the device gets them: gathered, or written.
void to_stdout(std::string_view bytes) {
  if (output.gather)
    gather_stdout(bytes);
  else
    device_write(1, bytes);
}

// ---- plain output -------------------------------------------------------

// Appends the line being built to out, trailing blanks dropped, and starts
// a new one.
void finish_line(std::string& out) {
  size_t end = output.line.find_last_not_of(' ');
  out.append(output.line, 0, end == std::string::npos ? 0 : end + 1);
  out.push_back('\n');
  output.line.clear();
  output.line_col = 0;
}

// Steps through an escape sequence: true when b belongs to one (ESC and
// one byte, or ESC [ with its parameters up to the final byte) and is
// skipped.
bool skip_escape(uint8_t b) {
  if (output.esc == esc_state::after_esc) {
    output.esc = b == '[' ? esc_state::in_csi : esc_state::none;
    return true;
  }
  if (output.esc == esc_state::in_csi) {
    if (b >= 0x20 && b <= 0x3F) return true;  // parameters and intermediates
    output.esc = esc_state::none;
    if (b >= 0x40 && b <= 0x7E) return true;  // the final byte
  }
  return false;
}

// Puts a printable character at the column, blanks filling any gap.
void place_char(char ch) {
  if (output.line.size() < output.line_col) output.line.resize(output.line_col, ' ');
  if (output.line_col < output.line.size())
    output.line[output.line_col] = ch;
  else
    output.line.push_back(ch);
  ++output.line_col;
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
    if (output.esc == esc_state::none && output.line_col == output.line.size()) {
      size_t end = at;
      while (end < bytes.size() && printable(static_cast<uint8_t>(bytes[end]))) ++end;
      if (end > at) {
        output.line.append(bytes, at, end - at);
        output.line_col = output.line.size();
        at = end - 1;
        continue;
      }
    }
    const char ch = bytes[at];
    const auto b = static_cast<uint8_t>(ch);
    if (skip_escape(b)) continue;
    switch (b) {
      case 0x1B:
        output.esc = esc_state::after_esc;
        break;
      case '\n':
        finish_line(out);
        break;
      case '\r':
        output.line_col = 0;
        break;
      case '\b':
        if (output.line_col > 0) --output.line_col;
        break;
      case '\t':
        output.line_col = (output.line_col / 8 + 1) * 8;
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
    to_stdout(device_bytes(cp437, output.reader));
}

// Hands finished plain lines to the sink or the device.
void put_plain(const std::string& lines) {
  if (lines.empty()) return;
  if (output.out_sink)
    output.out_sink(lines);
  else
    to_device(lines);
}

}  // namespace

// ---- the reader's character set ------------------------------------------

void use_locale_charset() { output.reader = locale_charset(); }

bool utf8_mode() { return output.reader == charset::utf8; }

void set_reader_charset(charset cs) { output.reader = cs; }

// ---- standard output ----------------------------------------------------

void out_write(std::string_view bytes) {
  output.out.append(bytes);
  if (output.out.size() >= out_limit) out_flush();
}

void out_flush() {
  if (output.out.empty()) return;
  std::string pending;
  pending.swap(output.out);
  if (output.plain) {
    put_plain(render_plain(pending));
  } else if (output.out_sink) {
    output.out_sink(pending);
  } else {
    to_device(pending);
  }
  // The queue's buffer back, for the next line, unless something was
  // queued meanwhile (by a sink).
  if (output.out.empty()) {
    pending.clear();
    output.out.swap(pending);
  }
}

void gather_output(bool on) {
  if (!on) out_push();
  output.gather = on && ::isatty(1) != 1;
  // What is gathered goes out at exit even without console_init().
  if (output.gather && !output.push_at_exit)
    output.push_at_exit = std::atexit([] { out_push(); }) == 0;
}

void out_push() {
  if (output.gather) write_gathered_stdout();
}

void err_write(std::string_view bytes) {
  out_flush();
  out_push();
  if (output.err_sink) {
    output.err_sink(bytes);
  } else {
    device_write(2, device_bytes(bytes, output.reader));
  }
}

bool stdout_is_terminal() { return ::isatty(1) == 1; }

// ---- plain output -------------------------------------------------------

void set_plain_output(bool on) {
  if (on == output.plain) return;
  out_flush();
  if (output.plain) out_end_line();
  output.plain = on;
  output.line.clear();
  output.line_col = 0;
  output.esc = esc_state::none;
}

void out_end_line() {
  if (!output.plain) return;
  if (output.out.empty() && output.line.empty()) {  // nothing queued, nothing on the line
    output.line_col = 0;
    return;
  }
  out_flush();
  if (output.line.find_first_not_of(' ') == std::string::npos) {
    output.line.clear();
    output.line_col = 0;
    return;
  }
  std::string out;
  finish_line(out);
  put_plain(out);
}

// The last line, even when it was never ended, and whatever was gathered.
void out_finish() {
  out_flush();
  if (output.plain && !output.line.empty()) {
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
  output.out_sink = std::move(sink);
}

void set_err_sink(std::function<void(std::string_view)> sink) { output.err_sink = std::move(sink); }

void device_write(int fd, std::string_view bytes) {
  write_how how;
  how.direct = true;
  (void)write_all(fd, bytes.data(), bytes.size(), how);
}

}  // namespace pf
