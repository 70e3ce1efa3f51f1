// VELMAR.USR: the account record layout, the look-up and the write-back.
#include "data/acct.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <random>

#include "platform/base/bytes.h"
#include "platform/dirindex.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "data/test_hooks.h"
#include "support/world.h"
#include "tests/platform/helpers.h"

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

  // The last lookup's answer: the account and its place, which the
  // write-back takes.
  orph::acct_look last;

  void TearDown() override {
    EXPECT_FALSE(testw::file_exists(dir / "VELMAR.USX"));
    EXPECT_EQ(orph::locks_held(), 0);
  }

  // The bribe's lookup and write-back, each under a hold of the file's
  // lock as the bribe takes it.
  bool find(int16_t unum) {
    orph::lock_hold hold = orph::get_access_hard(path);
    if (hold.slot < 0) return false;
    last = orph::lookup_acct_locked(path, unum);
    orph::unlock_file(hold);
    return last.how == orph::acct_found::found;
  }
  bool save() {
    orph::lock_hold hold = orph::get_access_hard(path);
    if (hold.slot < 0) return false;
    const bool ok = orph::save_acct_locked(path, last.account, last.recnum).how ==
                    orph::acct_save::written;
    orph::unlock_file(hold);
    return ok;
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
    EXPECT_EQ(last.recnum, c.recnum) << c.unum;
    EXPECT_EQ(last.account.gold, c.gold) << c.unum;
    if (c.found) {
      EXPECT_EQ(encoded(last.account), file.substr(c.recnum * acctrec_size, acctrec_size));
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
  EXPECT_EQ(last.account.gold, 0u);
  EXPECT_EQ(testw::read_file(path), "");

  testw::write_file(path, whole);
  ASSERT_TRUE(find(9));
  testw::write_file(path, testw::acct_image(1, 1) + whole.substr(0, 100));
  EXPECT_FALSE(find(9));
  EXPECT_EQ(last.account.gold, 0u);
}

// A bribe of 5000 rewrites only the gold field of the account found.
TEST_F(AcctFileTest, SaveRewritesOnlyTheFoundRecord) {
  const std::string file =
      testw::acct_image(4, 1) + testw::acct_image(6, 12345) + testw::acct_image(6, 7777);
  testw::write_file(path, file);
  ASSERT_TRUE(find(6));
  last.account.gold -= 5000;
  ASSERT_TRUE(save());

  std::string expected = file;
  orph::put_u32(reinterpret_cast<uint8_t*>(expected.data()) + acctrec_size + orph::acct_off::gold,
                7345);
  EXPECT_EQ(testw::read_file(path), expected);
}

// The write-back never writes past the end of the file or creates it.
TEST_F(AcctFileTest, SaveNeverGrowsOrCreatesTheFile) {
  const std::string file = testw::acct_image(1, 10) + testw::acct_image(2, 20).substr(0, 60);
  testw::write_file(path, file);
  for (int16_t recnum : {int16_t{1}, int16_t{2}, int16_t{-1}}) {
    last.recnum = recnum;
    EXPECT_FALSE(save()) << recnum;
  }
  EXPECT_EQ(testw::read_file(path), file);

  std::remove(path.c_str());
  last.recnum = 0;
  EXPECT_FALSE(save());
  EXPECT_FALSE(testw::file_exists(path));
}

// A missing VELMAR.USR is told apart from a failed read (the night stops
// on it, as the night's own tests show) and is never created.
TEST_F(AcctFileTest, MissingFileIsToldApartAndNotMade) {
  EXPECT_FALSE(find(0));
  EXPECT_EQ(last.how, orph::acct_found::missing);
  EXPECT_EQ(last.error, ENOENT);
  EXPECT_EQ(last.account.gold, 0u);
  EXPECT_TRUE(testw::list_dir(dir.path).empty());
}

using ptest::in_other_process;

void pwrite_or_die(const std::string& path, const std::string& bytes, off_t at, int flags = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | flags);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
    ::_exit(1);
  ::close(fd);
}

// Between two lookups another process changes the file; the second lookup
// must answer as a scan of the file as it is now would. The first lookup
// builds the index (it must stand, or the case would test the scan only).
TEST_F(AcctFileTest, ChangesByAnotherProcessAreSeenAtTheNextLookup) {
  const std::string base = testw::acct_image(1, 10) + testw::acct_image(2, 20) +
                           testw::acct_image(3, 30) + testw::acct_image(5, 5000);
  struct row {
    const char* what;
    std::function<void(const std::string& path)> change;
    int16_t unum;
    bool found;
    int16_t recnum;
    uint32_t gold;
  } rows[] = {
      {"fund of the found record changed",
       [](auto& p) { pwrite_or_die(p, testw::acct_image(5, 777), 3 * acctrec_size); }, 5, true, 3, 777},
      {"earlier record changed to the number",
       [](auto& p) { pwrite_or_die(p, testw::acct_image(5, 42), 0); }, 5, true, 0, 42},
      {"record appended", [](auto& p) { pwrite_or_die(p, testw::acct_image(9, 9999), 0, O_APPEND); },
       9, true, 4, 9999},
      {"record inserted earlier (file replaced)",
       [&base](auto& p) {
         const std::string tmp = p + ".new";
         testw::write_file(tmp, testw::acct_image(5, 6000) + base);
         if (::rename(tmp.c_str(), p.c_str()) != 0) ::_exit(1);
       },
       5, true, 0, 6000},
      {"found record cut off", [](auto& p) { if (::truncate(p.c_str(), 3 * acctrec_size + 50) != 0) ::_exit(1); },
       5, false, 3, 0},
      {"found record's number changed",
       [](auto& p) { pwrite_or_die(p, testw::acct_image(6, 1), 3 * acctrec_size); }, 5, false, 4, 0},
  };
  pf::reset_watches();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    testw::write_file(path, base);
    ASSERT_TRUE(find(5));
    ASSERT_FALSE(find(9));
    ASSERT_TRUE(orph::acct_indexed(path));
    in_other_process([&] { r.change(path); });
    EXPECT_EQ(find(r.unum), r.found);
    EXPECT_EQ(last.recnum, r.recnum);
    EXPECT_EQ(last.account.gold, r.gold);
  }
}

// With the index standing, a lookup reads one record (the hit, read back)
// or none (no account), and a bribe written back keeps the index: the
// night reads the file from the start once, not once per player.
TEST_F(AcctFileTest, StandingIndexReadsOnlyTheHit) {
  std::string file;
  for (int16_t i = 0; i < 600; ++i) file += testw::acct_image(i, 6000);
  testw::write_file(path, file);
  // The index is built in the first lookup's read.
  pf::reset_watches();
  ASSERT_TRUE(find(599));
  ASSERT_TRUE(orph::acct_indexed(path));

  // Counted without the lock calls, which read lock files of their own.
  const auto find_locked = [this](int16_t unum) {
    last = orph::lookup_acct_locked(path, unum);
    return last.how == orph::acct_found::found;
  };
  pf::install_fault(pf::fault{pf::sys_kind::read, 0, 0, false});  // counts only
  EXPECT_TRUE(find_locked(599));
  EXPECT_EQ(pf::calls_made(pf::sys_kind::read), 1);
  EXPECT_EQ(last.recnum, 599);
  last.account.gold -= 5000;
  EXPECT_EQ(orph::save_acct_locked(path, last.account, last.recnum).how, orph::acct_save::written);
  EXPECT_TRUE(orph::acct_indexed(path));
  EXPECT_FALSE(find_locked(600));
  EXPECT_EQ(last.recnum, 600);
  EXPECT_EQ(pf::calls_made(pf::sys_kind::read), 1);
  EXPECT_TRUE(find_locked(599));
  EXPECT_EQ(last.account.gold, 1000u);
  EXPECT_EQ(pf::calls_made(pf::sys_kind::read), 2);
  pf::clear_fault();

  orph::put_u32(reinterpret_cast<uint8_t*>(file.data()) + 599 * acctrec_size + orph::acct_off::gold,
                1000);
  EXPECT_EQ(testw::read_file(path), file);
}

// One hold's lookups and bribes read the whole file at most once, also
// where the file's changes are known only by its stamp (FUSE and network
// mounts), which stays young for two seconds after each write-back: each
// lookup after the hold's first reads only its hit.
TEST_F(AcctFileTest, AHoldReadsTheFileOnceWhateverKeepsItsWatch) {
  std::string file;
  for (int16_t i = 0; i < 600; ++i) file += testw::acct_image(i, 6000);
  for (const bool stamps_only : {false, true}) {
    SCOPED_TRACE(stamps_only ? "kept by the stamp" : "kept by notifications");
    testw::write_file(path, file);
    pf::reset_watches(stamps_only);
    orph::lock_hold hold = orph::get_access_hard(path);
    ASSERT_GE(hold.slot, 0);
    orph::accounts_open a = orph::open_accounts(path, true);
    constexpr int16_t players = 50;
    for (int16_t i = 0; i < players; ++i) {
      // Counted from the second lookup on: the first reads the whole file.
      if (i == 1) pf::install_fault(pf::fault{pf::sys_kind::read, 0, 0, false});  // counts only
      orph::acct_look look = orph::lookup_account(a, i);
      ASSERT_EQ(look.how, orph::acct_found::found) << i;
      look.account.gold -= 5000;
      ASSERT_EQ(orph::save_account(a, look.account, look.recnum).how, orph::acct_save::written) << i;
    }
    EXPECT_EQ(pf::calls_made(pf::sys_kind::read), players - 1);
    pf::clear_fault();
    orph::close_accounts(a);
    orph::unlock_file(hold);
    for (int16_t i = 0; i < players; ++i) ASSERT_TRUE(find(i));
    EXPECT_EQ(last.account.gold, 1000u);
  }
  pf::reset_watches();
}

}  // namespace
