// PLAYER.DAT's change of one record in place, as the night makes it under
// the file's lock: what the change sees and writes, and what it reports
// when the record or the file is not there or a read or write fails.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "nightly/locking.h"
#include "nightly/players.h"
#include "nightly/run.h"
#include "platform/base/bytes.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"
#include "support/world.h"

namespace {

using orph::LORD_USER_REC;
using orph::lord_user_size;

using testw::random_bytes;
using testw::bytes_of;

using testw::warrior_image;

class PlayerFileTest : public ::testing::Test {
 protected:
  testw::temp_dir dir;
  std::string path = dir / "PLAYER.DAT";

  // The night's state: its files in dir, where the failures the tests
  // provoke are logged in ORPHAN.ERR too.
  orph::night_run run;
  // The last change's answer: what it came to and the record it read.
  orph::rec_changed last;

  void SetUp() override {
    orph::configrec c;
    orph::set_text(c.lord_dir, dir.path + "/");
    orph::set_text(c.or_dir, dir.path + "/");
    orph::set_config(run, c);
  }
  void TearDown() override {
    // Every access released its lock.
    EXPECT_FALSE(testw::file_exists(dir / "PLAYER.DAX"));
    EXPECT_EQ(orph::locks_held(), 0);
  }
  // Record n changed by change under a hold of the PLAYER.DAT lock, as the
  // transfer does it.
  orph::rec_change change_held(int16_t n, const std::function<bool(LORD_USER_REC&)>& change) {
    const orph::night_lock hold(run.report, path);
    if (!hold.held()) return orph::rec_change::failed;
    last = orph::change_player_locked(run, path, n, change);
    return last.how;
  }
  // Reads record n into last and writes nothing.
  orph::rec_change read_held(int16_t n) {
    return change_held(n, [](LORD_USER_REC&) { return false; });
  }
  // Sets the children of record n.
  orph::rec_change set_kids(int16_t n, int16_t kids) {
    return change_held(n, [kids](LORD_USER_REC& w) {
      w.kids = kids;
      return true;
    });
  }
  void put_record(uint64_t off, const std::string& rec) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(off));
    f.write(rec.data(), static_cast<std::streamsize>(rec.size()));
  }
};

// The change sees the record at n * 236, in the answer as well; asking for
// no write leaves the file as it was.
TEST_F(PlayerFileTest, TheChangeSeesTheRecordAtItsOffset) {
  const std::string file = random_bytes(3 * lord_user_size, 7);
  testw::write_file(path, file);
  for (int16_t n : {0, 2, 1}) {
    std::string seen;
    ASSERT_EQ(change_held(n, [&seen](LORD_USER_REC& w) {
                seen = warrior_image(w);
                w.kids = 1;  // not written: the change says no
                return false;
              }),
              orph::rec_change::unchanged)
        << n;
    EXPECT_EQ(seen, file.substr(n * lord_user_size, lord_user_size)) << n;
    EXPECT_EQ(last.record.kids, 1) << n;
  }
  EXPECT_EQ(testw::read_file(path), file);
}

// Records far out (139, 32767) lie at n * 236; a sparse file keeps this cheap.
TEST_F(PlayerFileTest, HighRecordNumbersAddressTheirBytes) {
  for (int16_t n : {int16_t{139}, int16_t{32767}}) {
    const std::string rec = random_bytes(lord_user_size, static_cast<uint32_t>(n));
    const uint64_t off = static_cast<uint64_t>(n) * lord_user_size;
    testw::write_file(path, "");
    std::filesystem::resize_file(path, off + lord_user_size);
    put_record(off, rec);
    ASSERT_EQ(read_held(n), orph::rec_change::unchanged) << n;
    EXPECT_EQ(warrior_image(last.record), rec) << n;

    ASSERT_EQ(set_kids(n, 4242), orph::rec_change::written) << n;
    const std::string after = testw::read_file(path);
    ASSERT_EQ(after.size(), off + lord_user_size);
    EXPECT_EQ(orph::get_i16(bytes_of(after) + off + orph::lu_off::kids), 4242) << n;
  }
}

// The change is made to the record as the file holds it at the call, and
// nothing but its bytes are written.
TEST_F(PlayerFileTest, WriteBackChangesOnlyItsRecord) {
  const std::string file = random_bytes(3 * lord_user_size, 11);
  testw::write_file(path, file);
  const std::string rec = random_bytes(lord_user_size, 12);
  put_record(lord_user_size, rec);  // another program's write
  ASSERT_EQ(change_held(1, [](LORD_USER_REC& w) {
              w.kids = static_cast<int16_t>(w.kids + 3);
              return true;
            }),
            orph::rec_change::written);

  std::string expected = file;
  expected.replace(lord_user_size, lord_user_size, rec);
  uint8_t* kids = reinterpret_cast<uint8_t*>(expected.data()) + lord_user_size + orph::lu_off::kids;
  orph::put_i16(kids, static_cast<int16_t>(orph::get_i16(kids) + 3));
  EXPECT_EQ(testw::read_file(path), expected);
}

// A trailing partial record reads its missing bytes as 0, and writing it
// back fills only the bytes the file has.
TEST_F(PlayerFileTest, PartialTrailingRecord) {
  const std::string file = random_bytes(2 * lord_user_size + 100, 13);
  testw::write_file(path, file);
  ASSERT_EQ(change_held(2, [](LORD_USER_REC& w) {
              EXPECT_EQ(w.kids, 0) << "bytes 210..211, which the file lacks";
              w.lnames = 9;  // byte 0 of the record, which the file has
              w.kids = 77;
              return true;
            }),
            orph::rec_change::written);
  const std::string rec = warrior_image(last.record);
  EXPECT_EQ(rec.substr(1, 99), file.substr(2 * lord_user_size + 1));
  std::string expected = file;
  expected[2 * lord_user_size] = 9;
  EXPECT_EQ(testw::read_file(path), expected);
}

// Nothing is read or written for a record that is not there: past the end,
// a negative number, a missing file, a folder in the file's place. The
// change is not called, no record is read, and a missing file is not
// created.
TEST_F(PlayerFileTest, RecordsThatAreNotThereAreRefused) {
  const std::string file = random_bytes(2 * lord_user_size, 17);
  testw::write_file(path, file);
  const auto never = [](LORD_USER_REC&) {
    ADD_FAILURE() << "changed a record that is not there";
    return true;
  };
  for (int16_t n : {int16_t{2}, int16_t{500}, int16_t{-1}, int16_t{-32768}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(change_held(n, never), orph::rec_change::failed) << n;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Unable to read " + path + ": record " + std::to_string(n)), std::string::npos)
        << said;
    EXPECT_EQ(last.fault, n < 0 ? orph::rec_fault::not_a_number : orph::rec_fault::gone) << n;
    EXPECT_EQ(warrior_image(last.record), warrior_image(LORD_USER_REC{})) << n;
  }
  EXPECT_EQ(testw::read_file(path), file);

  std::remove(path.c_str());
  EXPECT_EQ(change_held(0, never), orph::rec_change::failed);
  EXPECT_EQ(last.fault, orph::rec_fault::not_opened);
  EXPECT_EQ(last.error, ENOENT);
  EXPECT_FALSE(testw::file_exists(path));

  std::filesystem::create_directory(path);
  EXPECT_EQ(change_held(0, never), orph::rec_change::failed);
  EXPECT_EQ(last.fault, orph::rec_fault::not_opened);
  std::filesystem::remove(path);
}

// A read that fails is told from the end of the file, and a write that
// fails leaves the record as it was; each is a failure of its own.
TEST_F(PlayerFileTest, FailedReadOrWriteChangesNothing) {
  const std::string file = random_bytes(2 * lord_user_size, 23);
  for (pf::sys_kind kind : {pf::sys_kind::read, pf::sys_kind::write}) {
    testw::write_file(path, file);
    bool called = false;
    orph::rec_change got;
    {
      const orph::night_lock hold(run.report, path);
      ASSERT_TRUE(hold.held());
      ::testing::internal::CaptureStderr();
      pf::install_fault({kind, 1, EIO});
      last = orph::change_player_locked(run, path, 1, [&called](LORD_USER_REC& w) {
        called = true;
        w.kids = 5;
        return true;
      });
      got = last.how;
      EXPECT_TRUE(pf::fault_fired());
      pf::clear_fault();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(std::string(kind == pf::sys_kind::read ? "Unable to read " : "Unable to write ") +
                        path + ": Input/output error"),
              std::string::npos)
        << said;
    EXPECT_EQ(got, orph::rec_change::failed);
    EXPECT_EQ(called, kind == pf::sys_kind::write);
    EXPECT_EQ(last.fault, kind == pf::sys_kind::read ? orph::rec_fault::unread
                                                     : orph::rec_fault::unwritten);
    EXPECT_EQ(last.error, EIO);
    if (kind == pf::sys_kind::read) {
      EXPECT_EQ(warrior_image(last.record), warrior_image(LORD_USER_REC{})) << "no record read";
    }
    EXPECT_EQ(testw::read_file(path), file);
  }
}

// The change works under a lock the caller holds and leaves it held.
TEST_F(PlayerFileTest, TheCallersLockStaysHeld) {
  const std::string file = random_bytes(2 * lord_user_size, 19);
  testw::write_file(path, file);
  orph::lock_hold hold = orph::get_access_hard(path);
  ASSERT_EQ(orph::change_warrior_locked(path, 1,
                                        [](LORD_USER_REC& w) {
                                          w.kids = 1;
                                          return true;
                                        })
                .how,
            orph::rec_change::written);
  EXPECT_TRUE(testw::file_exists(dir / "PLAYER.DAX"));
  EXPECT_EQ(orph::locks_held(), 1);
  orph::unlock_file(hold);
  EXPECT_EQ(orph::get_i16(bytes_of(testw::read_file(path)) + lord_user_size + orph::lu_off::kids), 1);
}

}  // namespace
