// The two text forms of the record files: fixed NUL-terminated areas and
// length-prefixed areas.
#include "platform/base/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FixedText, ReadStopsAtTheNulOrOneShortOfTheArea) {
  const struct {
    std::string area;  // the 6 bytes of the field
    std::string want;
  } rows[] = {
      {std::string("ab\0xyz", 6), "ab"},
      {std::string("\0bcdef", 6), ""},
      {"abcdef", "abcde"},  // no NUL: the last byte is the terminator's place
  };
  for (const auto& r : rows) {
    std::array<char, 6> a;
    std::copy_n(r.area.begin(), 6, a.begin());
    EXPECT_EQ(orph::fixed_text(a), r.want) << r.area;
  }
}

TEST(FixedText, WriteCutsAndKeepsTheBytesAfterTheNul) {
  const struct {
    std::string s, want;
  } rows[] = {
      {"ab", std::string("ab\0ZZZ", 6)},
      {"abcdefgh", std::string("abcde\0", 6)},
      {std::string("a\0b", 3), std::string("a\0ZZZZ", 6)},
      {"", std::string("\0ZZZZZ", 6)},
  };
  for (const auto& r : rows) {
    std::array<char, 6> a;
    a.fill('Z');
    orph::set_fixed_text(a, r.s);
    EXPECT_EQ(std::string(a.data(), 6), r.want) << r.s;
  }
}

TEST(PrefixedText, LengthByteIsNeverTrustedBeyondTheArea) {
  std::array<char, 4> a = {'w', 'x', 'y', 'z'};
  const struct {
    int8_t len;
    std::string want;
  } rows[] = {{0, ""}, {2, "wx"}, {4, "wxyz"}, {5, "wxyz"}, {127, "wxyz"}, {-1, ""}, {-128, ""}};
  for (const auto& r : rows) EXPECT_EQ(orph::prefixed_text(r.len, a), r.want) << int{r.len};
}

TEST(PrefixedText, WriteSetsTheLengthAndPadsWithNuls) {
  const struct {
    std::string s;
    int8_t len;
    std::string area;
  } rows[] = {
      {"ab", 2, std::string("ab\0\0", 4)},
      {"abcdef", 4, "abcd"},
      {"", 0, std::string(4, '\0')},
  };
  for (const auto& r : rows) {
    std::array<char, 4> a;
    a.fill('Z');
    int8_t len = -5;
    orph::set_prefixed_text(len, a, r.s);
    EXPECT_EQ(len, r.len) << r.s;
    EXPECT_EQ(std::string(a.data(), 4), r.area) << r.s;
  }
  // An area longer than a length byte can count is filled to 127 only.
  std::array<char, 200> big;
  int8_t len = 0;
  orph::set_prefixed_text(len, big, std::string(300, 'q'));
  EXPECT_EQ(len, 127);
  EXPECT_EQ(orph::prefixed_text(len, big), std::string(127, 'q'));
  EXPECT_EQ(big[127], '\0');
}

}  // namespace
