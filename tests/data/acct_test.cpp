// VELMAR.USR: the account record layout, the look-up and the write-back.
#include "data/acct.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <random>

#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "support/world.h"

namespace {

using orph::acctrec_size;

using testw::random_bytes;
using testw::bytes_of;

std::string encoded(const orph::acctrec& a) {
  std::string img(acctrec_size, '\0');
  orph::encode_acct(a, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

// The layout written out here independently of the codec: offset, width,
// signedness (0 for a character area), the decoded value and the codec's
// own offset for the field, which must agree with the literal.
struct acct_field {
  const char* name;
  size_t off, width;
  bool is_signed, is_text;
  std::function<int64_t(const orph::acctrec&)> get;
  std::function<const char*(const orph::acctrec&)> text;
  size_t named;
};
#define I(f, off, w, s) \
  {#f, off, w, s, false, [](const orph::acctrec& r) { return int64_t{r.f}; }, nullptr, orph::acct_off::f}
#define T(f, off, w) \
  {#f, off, w, false, true, nullptr, [](const orph::acctrec& r) { return r.f.data(); }, orph::acct_off::f}
const std::vector<acct_field> acct_fields = {
    T(pname, 0, 31),          T(misc1, 31, 50),       I(unum, 81, 2, true),
    I(usernum, 83, 2, true),  I(ontoday, 85, 2, true), I(bribe, 87, 2, true),
    I(protheus, 89, 2, true), I(adopt, 91, 2, true),   I(extrai1, 93, 2, true),
    I(gold, 95, 4, false),    I(extral, 99, 4, false), T(res, 103, 20),
};
#undef I
#undef T

int64_t le_value(const std::string& img, size_t off, size_t width, bool is_signed) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{static_cast<uint8_t>(img[off + i])} << (8 * i);
  if (is_signed && (v >> (8 * width - 1)) & 1) v |= ~uint64_t{0} << (8 * width);
  return static_cast<int64_t>(v);
}

TEST(AcctCodec, FieldsAtTheirOffsetsAndImagesRoundTrip) {
  std::vector<int> owner(acctrec_size, 0);
  for (const auto& f : acct_fields) {
    EXPECT_EQ(f.named, f.off) << f.name;
    for (size_t i = 0; i < f.width; ++i) ++owner[f.off + i];
  }
  for (size_t i = 0; i < acctrec_size; ++i) ASSERT_EQ(owner[i], 1) << "byte " << i;

  // Random images with the sign bits of the integers set in turn, so that
  // a field read unsigned where it is signed (or the other way) shows.
  for (uint32_t seed = 0; seed < 8; ++seed) {
    std::string img = random_bytes(acctrec_size, seed);
    size_t k = seed;
    for (const auto& f : acct_fields)
      if (!f.is_text) img[f.off + f.width - 1] = static_cast<char>(k++ % 2 ? 0x80 : 0x7F);
    const orph::acctrec a = orph::decode_acct(bytes_of(img));
    for (const auto& f : acct_fields) {
      if (f.is_text)
        EXPECT_EQ(std::string(f.text(a), f.width), img.substr(f.off, f.width)) << f.name;
      else
        EXPECT_EQ(f.get(a), le_value(img, f.off, f.width, f.is_signed)) << f.name;
    }
    EXPECT_EQ(encoded(a), img);
  }
}

class AcctFileTest : public ::testing::Test {
 protected:
  testw::temp_dir dir;
  std::string path = dir / "VELMAR.USR";

  void SetUp() override {
    orph::config = orph::configrec{};
    orph::set_text(orph::config.or_dir, dir.path + "/");
    orph::set_text(orph::config.lord_dir, dir.path + "/");
    orph::player = orph::acctrec{};
    orph::acct_recnum = 0;
  }
  void TearDown() override {
    EXPECT_FALSE(testw::file_exists(dir / "VELMAR.USX"));
    EXPECT_EQ(orph::locks_held(), 0);
  }

  bool find(int16_t unum) {
    orph::lordnum = unum;
    return orph::find_acct();
  }
};

// Accounts 3, 7, 7, 12: the first record of a number wins; the last record
// is found; a number with no record leaves player cleared.
TEST_F(AcctFileTest, FindTakesTheFirstWholeMatch) {
  const std::string file = testw::acct_image(3, 100) + testw::acct_image(7, 9000) +
                           testw::acct_image(7, 50) + testw::acct_image(12, 6000);
  testw::write_file(path, file);
  const struct {
    int16_t unum;
    bool found;
    int16_t recnum;
    uint32_t gold;
  } cases[] = {{3, true, 0, 100}, {7, true, 1, 9000}, {12, true, 3, 6000}, {5, false, 4, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.unum), c.found) << c.unum;
    EXPECT_EQ(orph::acct_recnum, c.recnum) << c.unum;
    EXPECT_EQ(orph::player.gold, c.gold) << c.unum;
    if (c.found) {
      EXPECT_EQ(encoded(orph::player), file.substr(c.recnum * acctrec_size, acctrec_size));
    }
  }
  EXPECT_EQ(testw::read_file(path), file);
}

// After a found account, a search that reads no whole record (empty file,
// or only a short trailing record holding the number) must not report the
// stale buffer.
TEST_F(AcctFileTest, NoWholeRecordNeverMatches) {
  const std::string whole = testw::acct_image(9, 8000);
  testw::write_file(path, whole);
  ASSERT_TRUE(find(9));

  testw::write_file(path, "");
  EXPECT_FALSE(find(9));
  EXPECT_EQ(orph::player.gold, 0u);
  EXPECT_EQ(testw::read_file(path), "");

  testw::write_file(path, whole);
  ASSERT_TRUE(find(9));
  testw::write_file(path, testw::acct_image(1, 1) + whole.substr(0, 100));
  EXPECT_FALSE(find(9));
  EXPECT_EQ(orph::player.gold, 0u);
}

// A bribe of 5000 rewrites only the gold field of the account found.
TEST_F(AcctFileTest, SaveRewritesOnlyTheFoundRecord) {
  const std::string file =
      testw::acct_image(4, 1) + testw::acct_image(6, 12345) + testw::acct_image(6, 7777);
  testw::write_file(path, file);
  ASSERT_TRUE(find(6));
  orph::player.gold -= 5000;
  ASSERT_TRUE(orph::save_acct());

  std::string expected = file;
  orph::put_u32(reinterpret_cast<uint8_t*>(expected.data()) + acctrec_size + orph::acct_off::gold,
                7345);
  EXPECT_EQ(testw::read_file(path), expected);
}

// save_acct never writes past the end of the file or creates it.
TEST_F(AcctFileTest, SaveNeverGrowsOrCreatesTheFile) {
  const std::string file = testw::acct_image(1, 10) + testw::acct_image(2, 20).substr(0, 60);
  testw::write_file(path, file);
  for (int16_t recnum : {int16_t{1}, int16_t{2}, int16_t{-1}}) {
    orph::acct_recnum = recnum;
    EXPECT_FALSE(orph::save_acct()) << recnum;
  }
  EXPECT_EQ(testw::read_file(path), file);

  std::remove(path.c_str());
  orph::acct_recnum = 0;
  EXPECT_FALSE(orph::save_acct());
  EXPECT_FALSE(testw::file_exists(path));
}

// A missing VELMAR.USR stops the program with status 1 and one error-log
// entry, and releases every lock held, the player file's included.
TEST_F(AcctFileTest, MissingFileStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        orph::get_access_hard(orph::player_file());
        find(0);
      },
      ::testing::ExitedWithCode(1), "");
  const auto err = testw::crlf_lines(testw::read_file(dir / "ORPHAN.ERR"));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), testw::log_prefix() + "User File Not Found!   (" + path + ")");
  int entries = 0;
  for (const auto& line : err) entries += line.find("User File Not Found!") != std::string::npos;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.ERR"});
}

}  // namespace
