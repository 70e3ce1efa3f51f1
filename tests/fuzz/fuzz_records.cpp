// The record codecs: every image decodes and encodes back to the same
// bytes (unknown fields pass through), the shown names keep to their
// fields, and the fitness rule keeps its bounds on any record.
#include <cstring>
#include <string>

#include "data/acct.h"
#include "data/config.h"
#include "data/lord_user.h"
#include "platform/base/bytes.h"
#include "nightly/census.h"
#include "nightly/fitness.h"
#include "nightly/transfer.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;

// Cuts the input to N bytes or pads it with zeros, decodes it, encodes the result and compares the
// two images. N has to be named at each call because no argument carries it, while Dec and Enc are
// deduced.
template <size_t N, class Dec, class Enc>
static void round_trip(const uint8_t* data, size_t size, Dec dec, Enc enc, const char* what) {
  uint8_t img[N] = {};
  std::memcpy(img, data, size < N ? size : N);
  uint8_t back[N];
  // The filler makes a byte the encoder never writes show up as a mismatch, unless the image holds
  // 0xA5 there too.
  std::memset(back, 0xA5, N);
  enc(dec(img), back);
  FZ_CHECK(std::memcmp(img, back, N) == 0, what);
}

// Each record kind reads the same input from its first byte, so no size is refused: an empty input
// tests all-zero records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  round_trip<lord_user_size>(data, size, decode_warrior, encode_warrior, "player record round trip");
  round_trip<acctrec_size>(data, size, decode_acct, encode_acct, "account record round trip");
  round_trip<configrec_size>(data, size, decode_config, encode_config, "config record round trip");
  round_trip<tkrec_size>(data, size, decode_tk, encode_tk, "queue record round trip");

  uint8_t img[lord_user_size] = {};
  std::memcpy(img, data, size < lord_user_size ? size : lord_user_size);
  const LORD_USER_REC w = decode_warrior(img);
  const std::string name = name_of(w), real = prefixed_text(w.lreal_names, w.real_names);
  FZ_CHECK(name.size() <= 20, "name longer than its field");
  FZ_CHECK(real.size() <= 50, "real name longer than its field");
  // The length compared is the decoded text's own, so this checks where the text starts and what
  // it holds, not how long it should be.
  FZ_CHECK(name == std::string(reinterpret_cast<const char*>(img + 1), name.size()), "name not the field's bytes");
  FZ_CHECK(real == std::string(reinterpret_cast<const char*>(img + 22), real.size()),
           "real name not the field's bytes");

  // The fitness rule, worked out here from the raw fields.
  const int16_t married = fz::i16(std::string_view(reinterpret_cast<const char*>(img), lord_user_size), 208);
  const int16_t level = fz::i16(std::string_view(reinterpret_cast<const char*>(img), lord_user_size), 127);
  const int16_t kids = fz::i16(std::string_view(reinterpret_cast<const char*>(img), lord_user_size), 210);
  int32_t want = 0;
  // Level 1 with 5 kids gives min(5, 3) = 3. A negative level needs the cap: level -2 with 3 kids
  // gives 7, cut to 3.
  if (married == -1 && kids > 0 && kids > 2 * static_cast<int32_t>(level))
    want = std::min<int32_t>(kids, kids - 2 * static_cast<int32_t>(level));
  FZ_CHECK(kids_to_take(w) == want, "fitness rule");

  const record_class c = class_of(w);
  std::string key = real.substr(0, 3);
  // Padding makes a bare "X" match "X  " below, and keeps key[0] to key[2] valid for an empty
  // name.
  key.resize(3, ' ');
  // Setting bit 0x20 folds case, so "NPC" and "nPc" both match.
  const bool npc = (key[0] | 0x20) == 'n' && (key[1] | 0x20) == 'p' && (key[2] | 0x20) == 'c';
  FZ_CHECK((c == record_class::npc) == npc, "NPC class");
  FZ_CHECK((c == record_class::unused) == (!npc && key == "X  "), "unused class");
  return 0;
}
