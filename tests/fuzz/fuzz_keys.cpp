// The key-sequence decoder and line input.
// Decoder: any bytes after ESC give complete (a sequence of `used` bytes,
// all of which are in the buffer, a longest match), partial (the buffer is
// a proper prefix of something known: one more byte can still complete
// it), or not_key; the answer never depends on bytes past the match.
// Line input: the typed keys (Ctrl+C and the end of input left out, so
// that the program is not ended) edit the line as a plain model says, and
// the echo, played on a one-line screen, shows the same line.
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/test_hooks.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;

namespace {

std::string keys;
size_t key_at = 0;
std::string echoed;

// The line as a one-line screen shows it after the echo: "\b \b" erases
// one character, "\r\n" ends the line.
std::string played(std::string_view out) {
  std::string line;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\b \b") == 0) {
      if (!line.empty()) line.pop_back();
      i += 2;
    } else if (out[i] == '\r' || out[i] == '\n') {
      continue;
    } else {
      line += out[i];
    }
  }
  return line;
}

// True when some bytes (at most `depth`, from those that key sequences
// use) added to buf make a complete key longer than buf.
bool completes_within(const std::string& buf, int depth) {
  static const std::string alphabet = "~0123456789ABCDEFHOPQRSZ[";
  for (char c : alphabet) {
    const std::string longer = buf + c;
    size_t used = 0;
    uint8_t scan = 0;
    const pf::parse_result r = pf::parse_key_sequence(longer, used, scan);
    if (r == pf::parse_result::complete && used > buf.size()) return true;
    if (r == pf::parse_result::partial && depth > 1 && completes_within(longer, depth - 1)) return true;
  }
  return false;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_console();
  pf::set_out_sink([](std::string_view b) { echoed.append(b); });
  pf::set_key_source([](int) { return key_at < keys.size() ? static_cast<unsigned char>(keys[key_at++]) : pf::key_eof; });
  color_out.program_variant = variant::setup;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The decoder, on ESC and the bytes after the first two.
  std::string buf = "\x1b";
  buf.append(in.substr(2, 8));
  size_t used = 0;
  uint8_t scan = 0;
  const pf::parse_result r = pf::parse_key_sequence(buf, used, scan);
  if (r == pf::parse_result::complete) {
    FZ_CHECK(used >= 2 && used <= buf.size(), "a complete sequence longer than the buffer");
    // A sequence that a foreign byte broke off (a CSI with a control byte
    // inside, a UTF-8 character cut short) ends before that byte: alone it
    // would still be waiting. Any other match decodes the same on its own.
    size_t u2 = 0;
    uint8_t s2 = 0;
    const pf::parse_result alone = pf::parse_key_sequence(buf.substr(0, used), u2, s2);
    if (alone == pf::parse_result::partial)
      FZ_CHECK(used < buf.size(), "a match waits for more on its own, yet nothing broke it off");
    else
      FZ_CHECK(alone == pf::parse_result::complete && u2 == used && s2 == scan,
               "the match alone does not decode the same");
  } else if (r == pf::parse_result::partial) {
    FZ_CHECK(completes_within(buf, 3), "partial, yet no longer buffer is a key");
  } else {
    for (size_t cut = 1; cut < buf.size(); ++cut) {
      size_t u4 = 0;
      uint8_t s4 = 0;
      if (pf::parse_key_sequence(buf.substr(0, cut), u4, s4) == pf::parse_result::complete)
        FZ_CHECK(false, "not a key, yet a prefix of it is a complete key");
    }
  }

  // Line input.
  const int maxlen = data[0] % 82;
  const int lc = data[1] & 1;
  keys.clear();
  for (char c : in.substr(2)) keys += (c == 3 ? 'x' : c);
  // Two returns: a zero byte just before the end takes the first as its
  // scan code, and the second still ends the line.
  keys += "\r\r";
  key_at = 0;
  echoed.clear();
  std::string model;
  for (size_t i = 0; i < keys.size(); ++i) {
    const char c = keys[i];
    const unsigned char k = static_cast<unsigned char>(c);
    if (k == 0) {
      ++i;  // a two-code key: the zero and its scan code do nothing
    } else if (k >= 32) {
      if (model.size() < static_cast<size_t>(maxlen)) model += (lc == 0 ? upper(c) : c);
    } else if (k == 8) {
      if (!model.empty()) model.pop_back();
    } else if (k == 24) {
      model.clear();
    } else if (k == 13 || k == 14) {
      break;
    }
  }
  std::string s = "stale";
  input1(s, maxlen, lc, 1);
  pf::out_flush();
  FZ_CHECK(s == model, "line input differs from the model");
  FZ_CHECK(played(echoed) == model, "the echo does not show the line");
  return 0;
}
