// The escape sequences that terminals send for keys with no character of
// their own, and the DOS scan code each one stands for: the keyboard's
// pure half.
#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/output.h"

namespace pf {

namespace {

struct key_seq {
  std::string_view bytes;  // the whole sequence, ESC included
  uint8_t scan;            // DOS scan code delivered after a 0
};

constexpr key_seq key_seqs[] = {
    // Cursor keys, normal and application mode.
    {"\x1b[A", 0x48}, {"\x1bOA", 0x48},  // up
    {"\x1b[B", 0x50}, {"\x1bOB", 0x50},  // down
    {"\x1b[C", 0x4D}, {"\x1bOC", 0x4D},  // right
    {"\x1b[D", 0x4B}, {"\x1bOD", 0x4B},  // left
    // Editing keys.
    {"\x1b[H", 0x47}, {"\x1bOH", 0x47}, {"\x1b[1~", 0x47}, {"\x1b[7~", 0x47},  // Home
    {"\x1b[F", 0x4F}, {"\x1bOF", 0x4F}, {"\x1b[4~", 0x4F}, {"\x1b[8~", 0x4F},  // End
    {"\x1b[2~", 0x52},  // Insert
    {"\x1b[3~", 0x53},  // Delete
    {"\x1b[5~", 0x49},  // Page Up
    {"\x1b[6~", 0x51},  // Page Down
    {"\x1b[Z", 0x0F},   // Shift+Tab
    // Function keys: xterm, vt220 and the Linux console.
    {"\x1bOP", 0x3B}, {"\x1bOQ", 0x3C}, {"\x1bOR", 0x3D}, {"\x1bOS", 0x3E},
    {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C}, {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E},
    {"\x1b[[A", 0x3B}, {"\x1b[[B", 0x3C}, {"\x1b[[C", 0x3D}, {"\x1b[[D", 0x3E},
    {"\x1b[[E", 0x3F},
    {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41}, {"\x1b[19~", 0x42},
    {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44},
    {"\x1b[23~", 0x85}, {"\x1b[24~", 0x86},  // F11, F12
};

// The length of the sequence that starts buf (buf[0] is ESC), by the
// shape terminals send: CSI (ESC [, parameter and intermediate bytes, one
// final byte), the Linux console's ESC [ [ x, SS3 (ESC O x), and Alt+key
// (ESC and the key's character; in UTF-8 mode a UTF-8 character whole, up
// to a byte that breaks it off, or alone a byte that starts none). 0 while
// buf ends before the sequence does; npos when ESC starts no sequence (a
// lone Escape, or ESC ESC). A CSI broken off by a byte that cannot belong
// to it ends before that byte.
size_t sequence_length(std::string_view buf) {
  constexpr size_t none = std::string_view::npos;
  if (buf.size() < 2) return 0;
  const auto b1 = static_cast<uint8_t>(buf[1]);
  if (b1 == 0x1B || b1 < 0x20) return none;
  if (b1 == 'O') return buf.size() >= 3 ? 3 : 0;
  if (b1 == '[') {
    if (buf.size() < 3) return 0;
    if (buf[2] == '[') return buf.size() >= 4 ? 4 : 0;
    for (size_t i = 2; i < buf.size(); ++i) {
      const auto b = static_cast<uint8_t>(buf[i]);
      if (b >= 0x40 && b <= 0x7E) return i + 1;  // final byte
      if (b < 0x20 || b > 0x3F) return i;         // not part of a CSI
    }
    return 0;
  }
  if (b1 >= 0x80 && utf8_mode()) {
    uint32_t cp = 0;
    size_t used = 0;
    if (utf8_decode(buf.substr(1), cp, used) == utf8_form::truncated) return 0;
    return 1 + used;
  }
  return 2;
}

}  // namespace

// Finds the whole sequence first and then looks it up: a sequence the
// table holds gives its scan code; any other (modified cursor keys, F13 and
// beyond, Alt+key) is complete with scan 0, consumed and no key at all.
parse_result parse_key_sequence(std::string_view buf, size_t& used, uint8_t& scan) {
  if (buf.empty() || buf[0] != '\x1b') return parse_result::not_key;
  const size_t len = sequence_length(buf);
  if (len == std::string_view::npos) return parse_result::not_key;
  if (len == 0) return parse_result::partial;
  const std::string_view seq = buf.substr(0, len);
  used = len;
  scan = 0;
  for (const key_seq& k : key_seqs)
    if (k.bytes == seq) scan = k.scan;
  return parse_result::complete;
}

}  // namespace pf
