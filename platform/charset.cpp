// Character sets: code page 437 and Unicode, the one UTF-8 decoder, ASCII
// stand-ins, and which of them the reader's terminal takes.
#include "platform/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cctype>
#include <cstring>

namespace pf {

namespace {

// Unicode code points of code-page-437 bytes 0x80..0xFF, eight per row.
constexpr std::array<uint16_t, 128> cp437_high = {
    /* 0x80 */ 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    /* 0x88 */ 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    /* 0x90 */ 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    /* 0x98 */ 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    /* 0xA0 */ 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    /* 0xA8 */ 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    /* 0xB0 */ 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    /* 0xB8 */ 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    /* 0xC0 */ 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    /* 0xC8 */ 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    /* 0xD0 */ 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    /* 0xD8 */ 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    /* 0xE0 */ 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    /* 0xE8 */ 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    /* 0xF0 */ 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    /* 0xF8 */ 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins of bytes 0x80..0xFF, for a reader whose character set
// is not UTF-8: letters lose their accents, box lines become + - | =,
// blocks and shades #, and signs are spelt out.
constexpr std::array<const char*, 128> cp437_plain = {
    /* 0x80 */ "C",  "u",   "e",   "a",  "a",  "a",  "a",  "c",
    /* 0x88 */ "e",  "e",   "e",   "i",  "i",  "i",  "A",  "A",
    /* 0x90 */ "E",  "ae",  "AE",  "o",  "o",  "o",  "u",  "u",
    /* 0x98 */ "y",  "O",   "U",   "c",  "L",  "Y",  "Pt", "f",
    /* 0xA0 */ "a",  "i",   "o",   "u",  "n",  "N",  "a",  "o",
    /* 0xA8 */ "?",  "-",   "-",   "1/2", "1/4", "!", "<<", ">>",
    /* 0xB0 */ "#",  "#",   "#",   "|",  "+",  "+",  "+",  "+",
    /* 0xB8 */ "+",  "+",   "|",   "+",  "+",  "+",  "+",  "+",
    /* 0xC0 */ "+",  "+",   "+",   "+",  "-",  "+",  "+",  "+",
    /* 0xC8 */ "+",  "+",   "+",   "+",  "+",  "=",  "+",  "+",
    /* 0xD0 */ "+",  "+",   "+",   "+",  "+",  "+",  "+",  "+",
    /* 0xD8 */ "+",  "+",   "+",   "#",  "#",  "#",  "#",  "#",
    /* 0xE0 */ "a",  "ss",  "G",   "p",  "S",  "s",  "u",  "t",
    /* 0xE8 */ "F",  "O",   "O",   "d",  "oo", "f",  "e",  "n",
    /* 0xF0 */ "=",  "+-",  ">=",  "<=", "|",  "|",  "/",  "~",
    /* 0xF8 */ "o",  ".",   ".",   "v",  "n",  "2",  "#",  " ",
};

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the UTF-8 sequence that lead byte b starts; 0 when b cannot
// start one (a continuation byte or an invalid lead).
size_t utf8_length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether cp, decoded from a sequence of n bytes, is a value UTF-8 allows
// in that length: not overlong, no surrogate, not beyond U+10FFFF.
bool utf8_allowed(uint32_t cp, size_t n) {
  static const uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[n] || cp > 0x10FFFF) return false;
  return cp < 0xD800 || cp > 0xDFFF;
}

}  // namespace

// ---- the reader's character set -------------------------------------------

charset locale_charset() {
  const char* cur = ::setlocale(LC_CTYPE, nullptr);
  std::string saved = cur ? cur : "C";
  charset found = charset::ascii;
  if (::setlocale(LC_CTYPE, "")) {
    const char* cs = ::nl_langinfo(CODESET);
    if (cs && std::strcmp(cs, "UTF-8") == 0)
      found = charset::utf8;
    else if (cs && is_cp437_charset(cs))
      found = charset::cp437;
  }
  ::setlocale(LC_CTYPE, saved.c_str());
  return found;
}

bool is_cp437_charset(std::string_view name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return n == "CP437" || n == "IBM437" || n == "437";
}

std::string device_bytes(std::string_view cp437, charset cs) {
  switch (cs) {
    case charset::utf8: return screen_bytes(cp437, true);
    case charset::cp437: return std::string(cp437);
    case charset::ascii: break;
  }
  return plain_bytes(cp437, false);
}

// ---- code page 437 ----------------------------------------------------------

uint32_t cp437_to_unicode(uint8_t b) { return b < 0x80 ? b : cp437_high[b - 0x80]; }

int cp437_from_unicode(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (size_t i = 0; i < cp437_high.size(); ++i)
    if (cp437_high[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

std::string screen_bytes(std::string_view cp437, bool utf8) {
  if (!utf8) return std::string(cp437);
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  // Runs of ASCII, the same in both, are copied whole.
  for (size_t at = 0; at < cp437.size();) {
    size_t end = at;
    while (end < cp437.size() && static_cast<uint8_t>(cp437[end]) < 0x80) ++end;
    out.append(cp437, at, end - at);
    if (end < cp437.size()) put_utf8(out, cp437_to_unicode(static_cast<uint8_t>(cp437[end++])));
    at = end;
  }
  return out;
}

std::string_view cp437_ascii(uint8_t b) {
  if (b < 0x80) return {};
  return cp437_plain[b - 0x80];
}

std::string plain_bytes(std::string_view cp437, bool utf8) {
  if (utf8) return screen_bytes(cp437, true);
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out.push_back(c);
    else
      out.append(cp437_ascii(b));
  }
  return out;
}

// ---- UTF-8 ------------------------------------------------------------------

utf8_form utf8_decode(std::string_view s, uint32_t& cp, size_t& used) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    used = 1;
    return utf8_form::whole;
  }
  const size_t n = utf8_length(b0);
  used = 1;
  if (n == 0) return utf8_form::malformed;
  cp = n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (; used < n; ++used) {
    if (used == s.size()) return utf8_form::truncated;
    const auto b = static_cast<uint8_t>(s[used]);
    if ((b & 0xC0) != 0x80) return utf8_form::malformed;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return utf8_allowed(cp, n) ? utf8_form::whole : utf8_form::disallowed;
}

}  // namespace pf
