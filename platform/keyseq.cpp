// The escape sequences that terminals send for keys with no character of
// their own, and the DOS scan code each one stands for.
#include "platform/term.h"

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

}  // namespace

// Longest complete match wins; while buf is still a proper prefix of a
// longer sequence than any complete match, the answer is partial.
parse_result parse_key_sequence(std::string_view buf, size_t& used, uint8_t& scan) {
  if (buf.empty() || buf[0] != '\x1b') return parse_result::not_key;
  size_t best = 0;
  uint8_t best_scan = 0;
  bool longer_possible = false;
  for (const key_seq& k : key_seqs) {
    if (buf.size() >= k.bytes.size()) {
      if (buf.substr(0, k.bytes.size()) == k.bytes && k.bytes.size() > best) {
        best = k.bytes.size();
        best_scan = k.scan;
      }
    } else if (k.bytes.substr(0, buf.size()) == buf) {
      longer_possible = true;
    }
  }
  if (longer_possible) return parse_result::partial;
  if (best == 0) return parse_result::not_key;
  used = best;
  scan = best_scan;
  return parse_result::complete;
}

}  // namespace pf
