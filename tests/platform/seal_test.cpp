// The executable seal: checksum, trailer checks and resealing a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/seal.h"
#include "tests/platform/helpers.h"

namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(pf::crc32(""), 0u);
  EXPECT_EQ(pf::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(pf::crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // Continuing a checksum over a split input gives the same result.
  EXPECT_EQ(pf::crc32("6789", pf::crc32("12345")), 0xCBF43926u);
}

TEST(Seal, AnyChangeBreaksIt) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += static_cast<char>(i * 7);
  const std::string image = pf::seal_image(body);
  ASSERT_EQ(image.size(), body.size() + pf::seal_trailer_size);
  EXPECT_EQ(image.substr(0, body.size()), body);
  EXPECT_TRUE(pf::seal_ok(image));
  EXPECT_TRUE(pf::seal_ok(pf::seal_image("")));

  // One byte altered anywhere, body or trailer.
  for (size_t i = 0; i < image.size(); ++i) {
    std::string bad = image;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(pf::seal_ok(bad)) << "byte " << i;
  }
  // Cut short by any amount, or grown at either end.
  for (size_t n = 1; n <= image.size(); ++n)
    EXPECT_FALSE(pf::seal_ok(std::string_view(image).substr(0, image.size() - n))) << n;
  EXPECT_FALSE(pf::seal_ok(image + "x"));
  EXPECT_FALSE(pf::seal_ok("x" + image));
  EXPECT_FALSE(pf::seal_ok(body));
}

TEST(SealFile, SealsOnceKeepsModeAndRefusesMissingFiles) {
  ptest::scratch s;
  const std::string prog = s / "prog";
  const std::string body = std::string("\x7f" "ELF", 4) + std::string(1000, 'x');
  s.file("prog", body);
  ASSERT_EQ(chmod(prog.c_str(), 0751), 0);

  std::string err;
  ASSERT_TRUE(pf::seal_file(prog, err)) << err;
  const std::string once = ptest::slurp(prog);
  EXPECT_EQ(once, pf::seal_image(body));
  ASSERT_TRUE(pf::seal_file(prog, err)) << err;
  EXPECT_EQ(ptest::slurp(prog), once);  // sealing again changes nothing

  struct stat st;
  ASSERT_EQ(stat(prog.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(ptest::slurp(s.path + "/prog").size(), body.size() + pf::seal_trailer_size);

  // A rebuilt body after an old seal: an invalid trailer is just body.
  std::string rebuilt = once;
  rebuilt[10] = 'y';
  s.file("prog", rebuilt);
  ASSERT_TRUE(pf::seal_file(prog, err)) << err;
  EXPECT_EQ(ptest::slurp(prog), pf::seal_image(rebuilt));

  EXPECT_FALSE(pf::seal_file(s / "missing", err));
  EXPECT_FALSE(err.empty());
  // No temporary files are left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.path)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// The test program itself is not sealed.
TEST(SelfCheck, UnsealedProgramFails) { EXPECT_FALSE(pf::self_check()); }

}  // namespace
