// PLAYER.DAT: the record layout and the change of one record in place.
#include "data/lord_user.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/base/bytes.h"
#include "platform/sysio.h"
#include "support/world.h"

namespace {

using orph::LORD_USER_REC;
using orph::lord_user_size;

using testw::random_bytes;
using testw::bytes_of;

using testw::warrior_image;

// Little-endian value of width bytes at off, sign-extended when asked.
int64_t le_value(const std::string& img, size_t off, size_t width, bool is_signed) {
  // Each byte goes through uint8_t before it is widened, since a plain char of 0x80 or more could
  // be negative and would set all the higher bits.
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(img[off + i])) << (8 * i);
  // Fills the bits above the field with ones when its top bit is set: bytes 00 80 at width 2 give
  // 0x8000, bit 15 is set, and the result is -32768. The shift needs a width below 8; the table
  // goes no higher than 4.
  if (is_signed && (v >> (8 * width - 1)) & 1) v |= ~uint64_t{0} << (8 * width);
  return static_cast<int64_t>(v);
}

// The layout written out here independently of the codec; `named` is the
// codec's own offset for the field, which must agree with the literal.
struct int_field {
  const char* name;
  size_t off, width;
  bool is_signed;
  std::function<int64_t(const LORD_USER_REC&)> get;
  size_t named;
};
struct text_field {
  const char* name;
  size_t off, width;
  std::function<const char*(const LORD_USER_REC&)> get;
  size_t named;
};

// One token supplies the printed name, the member read and the codec's offset, so a row cannot mix
// two fields. The braces in int64_t{r.f} refuse a member type that would narrow.
#define I(f, off, w, s) \
  {#f, off, w, s, [](const LORD_USER_REC& r) { return int64_t{r.f}; }, orph::lu_off::f}
// The getter returns a pointer into the record it is given, so the record must outlive its use.
#define T(f, off, w) {#f, off, w, [](const LORD_USER_REC& r) { return r.f.data(); }, orph::lu_off::f}

// Offsets are literals on purpose: taken from lu_off, they would follow a mistake in the codec.
// These widths add up to 96 bytes, the text fields to 140, together 236.
const std::vector<int_field> int_fields = {
    I(lnames, 0, 1, true),        I(lreal_names, 21, 1, true),  I(hit_points, 72, 2, true),
    I(bad, 74, 2, true),          I(rate, 76, 2, true),         I(hit_max, 78, 2, true),
    I(weapon_num, 80, 2, true),   I(lweapon, 82, 1, true),      I(seen_master, 103, 2, true),
    I(fights_left, 105, 2, true), I(human_left, 107, 2, true),  I(gold, 109, 4, true),
    I(bank, 113, 4, true),        I(def, 117, 2, true),         I(strength, 119, 2, true),
    I(charm, 121, 2, true),       I(seen_dragon, 123, 2, true), I(seen_violet, 125, 2, true),
    I(level, 127, 2, true),       I(time, 129, 2, false),       I(larm, 131, 1, true),
    I(arm_num, 152, 2, true),     I(dead, 154, 1, true),        I(inn, 155, 1, true),
    I(gem, 156, 2, true),         I(exp, 158, 4, true),         I(sex, 162, 1, true),
    I(seen_bard, 163, 1, true),   I(last_alive_time, 164, 2, true), I(lays, 166, 2, true),
    I(why, 168, 2, true),         I(on_now, 170, 1, false),     I(m_time, 171, 2, true),
    I(ltime_on, 173, 1, true),    I(mclass, 179, 1, true),      I(extra, 180, 2, true),
    I(llove, 182, 1, true),       I(married, 208, 2, true),     I(kids, 210, 2, true),
    I(king, 212, 2, true),        I(skillw, 214, 1, true),      I(skillm, 215, 1, true),
    I(skillt, 216, 1, true),      I(levelw, 217, 1, true),      I(levelm, 218, 1, true),
    I(levelt, 219, 1, true),      I(inn_random, 220, 1, false), I(married_to, 221, 2, true),
    I(v1, 223, 4, true),          I(v2, 227, 2, true),          I(v3, 229, 2, true),
    I(v4, 231, 1, false),         I(v5, 232, 1, true),          I(new_stat1, 233, 1, true),
    I(new_stat2, 234, 1, true),   I(new_stat3, 235, 1, true),
};
// Each text follows its length byte in int_fields: lnames at 0, names at 1 to 20, lreal_names at
// 21.
const std::vector<text_field> text_fields = {
    T(names, 1, 20), T(real_names, 22, 50), T(weapon, 83, 20),
    T(arm, 132, 20), T(time_on, 174, 5),    T(love, 183, 25),
};
#undef I
#undef T

// An image whose integer fields hold the boundary values (0x7FFF, 0x8000,
// 0xFFFF, 0xFFFFFFFF, 0x80000000) in turn, the rest random.
std::string boundary_image(uint32_t seed) {
  std::string img = random_bytes(lord_user_size, seed);
  const uint32_t values[] = {0x7FFF, 0x8000, 0xFFFF, 0xFFFFFFFF, 0x80000000};
  // Starting at the seed shifts the values by one field per seed, so five seeds in a row give
  // every field all five values.
  size_t k = seed;
  for (const auto& f : int_fields) {
    uint32_t v = values[k++ % 5];
    // Only the low bytes that fit are kept: 0x7FFF becomes 0xFF in a one-byte field, and
    // 0x80000000 becomes 0 in a two-byte one.
    for (size_t i = 0; i < f.width; ++i) img[f.off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return img;
}

TEST(LordUserCodec, EveryFieldDecodesFromItsOffset) {
  // The table covers each of the 236 bytes exactly once.
  std::vector<int> owner(lord_user_size, 0);
  for (const auto& f : int_fields)
    for (size_t i = 0; i < f.width; ++i) ++owner[f.off + i];
  for (const auto& f : text_fields)
    for (size_t i = 0; i < f.width; ++i) ++owner[f.off + i];
  // A gap shows as 0 and an overlap as 2; either ends the test before any decoding.
  for (size_t i = 0; i < lord_user_size; ++i) ASSERT_EQ(owner[i], 1) << "byte " << i;
  for (const auto& f : int_fields) EXPECT_EQ(f.named, f.off) << f.name;
  for (const auto& f : text_fields) EXPECT_EQ(f.named, f.off) << f.name;

  for (uint32_t seed = 1; seed <= 5; ++seed) {
    const std::string img = boundary_image(seed);
    const LORD_USER_REC w = orph::decode_warrior(bytes_of(img));
    for (const auto& f : int_fields)
      EXPECT_EQ(f.get(w), le_value(img, f.off, f.width, f.is_signed)) << f.name;
    // Compares the full width, whatever the length byte says, because the text may hold zero bytes
    // and has no terminator.
    for (const auto& f : text_fields)
      EXPECT_EQ(std::memcmp(f.get(w), img.data() + f.off, f.width), 0) << f.name;
  }
}

// Length bytes here may be negative or longer than their text, as in the all-0xFF image, so
// decoding must keep them raw; clamping there would change the image written back.
TEST(LordUserCodec, AnyImageRoundTrips) {
  std::vector<std::string> images = {std::string(lord_user_size, '\0'),
                                     std::string(lord_user_size, '\xFF')};
  for (uint32_t seed = 10; seed < 20; ++seed) images.push_back(random_bytes(lord_user_size, seed));
  for (uint32_t seed = 20; seed < 25; ++seed) images.push_back(boundary_image(seed));
  for (const auto& img : images) EXPECT_EQ(warrior_image(orph::decode_warrior(bytes_of(img))), img);
}

TEST(LordUserCodec, NamesTakeTheirClampedLength) {
  LORD_USER_REC w;
  const std::string names = "ABCDEFGHIJKLMNOPQRST";  // all 20
  // Fills the field to its last byte, leaving no room for a terminator, so the length alone ends
  // the name.
  std::memcpy(w.names.data(), names.data(), 20);
  w.real_names.fill('r');
  // One length is tried on a text of 20 and one of 50: 21 is cut to 20 for the first but stands
  // for the second, 51 is cut in both, and negative lengths give empty text.
  const struct {
    int8_t len;
    size_t name_len, real_len;
  } cases[] = {{5, 5, 5}, {0, 0, 0}, {20, 20, 20}, {21, 20, 21}, {50, 20, 50},
               {51, 20, 50}, {127, 20, 50}, {-1, 0, 0}, {-128, 0, 0}};
  for (const auto& c : cases) {
    w.lnames = c.len;
    w.lreal_names = c.len;
    // int{} makes a failure print the length as a number; an int8_t would be streamed as a
    // character.
    EXPECT_EQ(orph::name_of(w), names.substr(0, c.name_len)) << int{c.len};
    EXPECT_EQ(orph::prefixed_text(w.lreal_names, w.real_names), std::string(c.real_len, 'r'))
        << int{c.len};
  }
}

// Sizes round up to whole records, so 237 bytes count as 2, while -1 passes through unchanged. The
// last case gives a count one above what a signed 16-bit integer holds.
TEST(LordUserCodec, RecordCountCountsAPartialRecord) {
  EXPECT_EQ(orph::record_count_of(-1), -1);
  EXPECT_EQ(orph::record_count_of(0), 0);
  EXPECT_EQ(orph::record_count_of(1), 1);
  EXPECT_EQ(orph::record_count_of(236), 1);
  EXPECT_EQ(orph::record_count_of(237), 2);
  EXPECT_EQ(orph::record_count_of(236 * 32768), 32768);
}

}  // namespace
