// Character sets: code page 437 and Unicode, the one UTF-8 decoder, ASCII
// stand-ins, and which of them the reader's terminal takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// ---- the reader's character set -------------------------------------------

// What a reader's terminal takes for bytes 128..255 of code page 437: their
// Unicode characters in UTF-8, the bytes themselves (a code-page-437
// locale: CP437, IBM437), or, for any other character set, ASCII stand-ins
// (a box corner as "+"), so that no byte above 127 reaches a terminal that
// would show it as something else.
enum class charset { ascii, utf8, cp437 };

// The character set of the user's locale (nl_langinfo's CODESET, read with
// LC_CTYPE set from the environment for the moment of the look); the
// program itself keeps running in the "C" locale. Keeps nothing: the
// output layer keeps the answer (platform/output.h).
charset locale_charset();
// Pure: whether a character set name (nl_langinfo's CODESET) is code page 437.
bool is_cp437_charset(std::string_view name);
// Code-page-437 bytes as an output device in character set `cs` gets
// them: UTF-8, code page 437 unchanged, or ASCII stand-ins.
std::string device_bytes(std::string_view cp437, charset cs);

// ---- code page 437 ----------------------------------------------------------

// Code-page-437 byte for a Unicode code point; -1 when it has none.
int cp437_from_unicode(uint32_t cp);
// Unicode code point of a code-page-437 byte 128..255.
uint32_t cp437_to_unicode(uint8_t b);
// The bytes as the screen should get them: in UTF-8 mode, bytes 128..255
// become their UTF-8 sequences; otherwise unchanged.
std::string screen_bytes(std::string_view cp437, bool utf8);
// ASCII stand-in of a code-page-437 byte 128..255 ("+" for a box corner,
// "e" for an e with accent, "1/2" for the half sign); empty for a byte
// below 128, which is ASCII itself.
std::string_view cp437_ascii(uint8_t b);
// Plain text in the reader's character set: bytes 128..255 as UTF-8 in
// UTF-8 mode, else as their ASCII stand-ins.
std::string plain_bytes(std::string_view cp437, bool utf8);

// ---- UTF-8 ------------------------------------------------------------------

// What the bytes at the start of a text hold, read as UTF-8.
enum class utf8_form {
  whole,       // one character of `used` bytes, its code point decoded
  truncated,   // the text ends inside a character (`used`: its bytes so far)
  malformed,   // no character: a byte that starts none (a continuation
               // byte, C0, C1, F5..FF), or a lead byte whose sequence is
               // broken off by one that does not continue it; `used`: the
               // bytes before the breaking byte, at least 1
  disallowed,  // a whole sequence of `used` bytes whose value UTF-8 does not
               // allow: an overlong form, a surrogate, or beyond U+10FFFF;
               // the code point is decoded all the same
};
// Reads one UTF-8 character at the start of s (which must not be empty);
// sets cp and used as the form says. An ASCII byte is a whole character
// of one byte.
utf8_form utf8_decode(std::string_view s, uint32_t& cp, size_t& used);

}  // namespace pf
