// The keyboard: key_read and the key sources, with the decoding of what a
// terminal sends (escape sequences, UTF-8) into DOS key codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pf {

constexpr int key_timeout = -1;  // no key within the time given
constexpr int key_eof = -2;      // no terminal, or the end of input
constexpr int key_resize = -3;   // the terminal's window changed size (watch_resize)

// Reads one key code 0..255. Keys with no character of their own arrive as
// two codes, 0 and then the DOS scan code. timeout_ms < 0 waits without
// limit. Returns key_timeout or key_eof when there is no key.
int key_read(int timeout_ms);

// True when keys come from a terminal, where a person types them: false
// for a pipe or a file of keys (a script). Then nothing waits to be read
// by a person (samples typed out, pauses) and LF counts as Enter.
bool keys_from_terminal();

// Bytes the terminal sent that another reader took in (the cursor query):
// they are typed input, decoded by the key_read() calls that follow.
void keys_typed_ahead(std::string_view bytes);

// ---- pure key-sequence decoding (unit-tested; keyseq.cpp) -----------------

enum class parse_result { complete, not_key, partial };

// Looks at the start of buf, which begins with ESC. complete: a whole
// sequence of `used` bytes that stands for the DOS scan code `scan`, or
// for no key at all when scan is 0 (one the key table does not map: it is
// consumed and delivers nothing). partial: buf ends inside a sequence.
// not_key: ESC starts no sequence (a lone Escape).
parse_result parse_key_sequence(std::string_view buf, size_t& used, uint8_t& scan);

}  // namespace pf
