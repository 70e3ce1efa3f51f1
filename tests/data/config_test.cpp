/*
 * Checks the fixed 357-byte image of a configuration record, in both directions. The two helpers
 * turn a record into an image and back; the codec tests compare these with bytes laid out by hand,
 * or decode an image and encode it again. The last two tests cover how text is put into a field
 * and what a new record holds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/color.h"
#include "data/config.h"
#include "data/textfile.h"
#include "support/world.h"

namespace {

using orph::configrec;
using orph::variant;

std::string cfg_bytes(const configrec& c) {
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

// The length is not checked here, so img must hold a whole record of configrec_size bytes.
configrec from_image(const std::string& img) {
  return orph::decode_config(reinterpret_cast<const uint8_t*>(img.data()));
}

TEST(ConfigRecCodec, fields_at_their_offsets) {
  configrec c;
  c.day = 0x1234;
  // A negative value shows the sign handling: -2 is stored low byte first as FE FF.
  c.firstrun = -2;
  c.added = 1;
  c.add_path = 0x0302;
  orph::set_text(c.lord_dir, "C:\\LORD\\");
  orph::set_text(c.or_dir, "D:\\ORPH\\");
  orph::set_text(c.sysop_name, "Sy");
  orph::set_text(c.bbs_name, "Bb");
  for (size_t i = 0; i < c.reserved.size(); ++i) c.reserved[i] = static_cast<uint8_t>(0xE0 + i);
  std::string img = cfg_bytes(c);
  ASSERT_EQ(img.size(), 357u);
  std::string want(357, '\0');
  // The explicit length keeps the zero byte in the literal, which would otherwise end the string
  // early.
  want.replace(0, 8, "\x34\x12\xFE\xFF\x01\x00\x02\x03", 8);
  want.replace(8, 8, "C:\\LORD\\");
  want.replace(89, 8, "D:\\ORPH\\");
  want.replace(170, 2, "Sy");
  want.replace(251, 2, "Bb");
  for (size_t i = 0; i < 25; ++i) want[332 + i] = static_cast<char>(0xE0 + i);
  // Whole images are compared, so the unset tail of each text must come out as zeros too.
  EXPECT_EQ(img, want);
  EXPECT_EQ(cfg_bytes(from_image(img)), img);

  // The codec's named offsets against the layout written out above.
  const std::pair<size_t, size_t> named[] = {
      {orph::cfg_off::day, 0},       {orph::cfg_off::firstrun, 2},     {orph::cfg_off::added, 4},
      {orph::cfg_off::add_path, 6},  {orph::cfg_off::lord_dir, 8},     {orph::cfg_off::or_dir, 89},
      {orph::cfg_off::sysop_name, 170}, {orph::cfg_off::bbs_name, 251}, {orph::cfg_off::reserved, 332}};
  for (const auto& [off, literal] : named) EXPECT_EQ(off, literal);
}

TEST(ConfigRecCodec, any_image_round_trips_and_texts_read_to_80_bytes) {
  std::string img(357, '\0');
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<char>('A' + i % 26);
  img[89 + 5] = '\0';  // or_dir: "ABC.." of 5, then old bytes after the NUL
  configrec c = from_image(img);
  // Bytes after a NUL, and the 81st byte of a full text, must survive decoding and encoding.
  EXPECT_EQ(cfg_bytes(c), img);
  EXPECT_EQ(orph::text_of(c.lord_dir), img.substr(8, 80));  // no NUL in 81 bytes
  EXPECT_EQ(orph::text_of(c.or_dir), img.substr(89, 5));
  EXPECT_EQ(c.day, static_cast<int16_t>('A' | ('B' << 8)));
}

TEST(ConfigRecCodec, set_text_copies_like_a_c_string) {
  orph::cfg_text f;
  // The filler shows which bytes are written: two letters and a NUL, with the fourth byte left as
  // Z.
  f.fill('Z');
  orph::set_text(f, "ab");
  EXPECT_EQ(std::string(f.data(), 4), std::string("ab\0Z", 4));
  EXPECT_EQ(orph::text_of(f), "ab");
  // 100 characters are cut to 80, leaving index 80 for the NUL.
  orph::set_text(f, std::string(100, 'x'));
  EXPECT_EQ(orph::text_of(f), std::string(80, 'x'));
  EXPECT_EQ(f[80], '\0');
}

TEST(ConfigRecCodec, defaults_of_a_new_record) {
  configrec c = orph::default_config();
  EXPECT_EQ(c.day, 0);
  EXPECT_EQ(c.firstrun, 0);
  EXPECT_EQ(c.added, 0);
  EXPECT_EQ(c.add_path, 0);
  EXPECT_EQ(orph::text_of(c.lord_dir), "C:\\LORD\\");
  EXPECT_EQ(orph::text_of(c.or_dir), "C:\\LORD\\ORPHAN\\");
  EXPECT_FALSE(orph::text_of(c.sysop_name).empty());
  EXPECT_FALSE(orph::text_of(c.bbs_name).empty());
  for (uint8_t b : c.reserved) EXPECT_EQ(b, 0);
}

}  // namespace
