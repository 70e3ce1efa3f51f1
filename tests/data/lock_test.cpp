// Lock files: naming, waiting, take-over and the program's list of held
// locks, on real files in a temporary directory.
#include "data/lock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/world.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) {
  return std::chrono::duration<double>(clk::now() - t0).count();
}

// Times one get_access_hard call.
double timed_acquire(const std::string& data_file) {
  auto t0 = clk::now();
  orph::get_access_hard(data_file);
  return seconds_since(t0);
}

class LockTest : public ::testing::Test {
 protected:
  testw::temp_dir dir;
  std::string data = dir / "PLAYER.DAT";
  std::string lock = dir / "PLAYER.DAX";

  void SetUp() override { ASSERT_EQ(orph::locks_held(), 0); }
  void TearDown() override {
    orph::unlock_file(data);
    EXPECT_EQ(orph::locks_held(), 0);
  }
};

TEST(LockName, LastCharacterBecomesX) {
  const struct {
    const char* file;
    const char* lock;
  } cases[] = {
      {"C:\\LORD\\PLAYER.DAT", "C:\\LORD\\PLAYER.DAX"},
      {"C:\\LORD\\ORPHAN\\VELMAR.USR", "C:\\LORD\\ORPHAN\\VELMAR.USX"},
      {"/srv/lord/TAKE_KID.DAT", "/srv/lord/TAKE_KID.DAX"},
      {"ORPHAN.DAX", "ORPHAN.DAX"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(orph::lock_name(c.file), c.lock) << c.file;
}

TEST_F(LockTest, FreeLockIsTakenAtOnceAndReleased) {
  EXPECT_LT(timed_acquire(data), 0.5);
  ASSERT_TRUE(testw::file_exists(lock));
  EXPECT_EQ(testw::read_file(lock), "");
  EXPECT_EQ(orph::locks_held(), 1);

  orph::unlock_file(data);
  EXPECT_FALSE(testw::file_exists(lock));
  EXPECT_EQ(orph::locks_held(), 0);

  // Releasing a lock that is not there is no error.
  orph::unlock_file(data);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});

  // Releasing a lock we do not hold leaves another program's lock alone.
  testw::write_file(lock, "");
  orph::unlock_file(data);
  EXPECT_TRUE(testw::file_exists(lock));
}

// A lock left behind (here spelled in lower case, as another system may
// have made it) costs three seconds, then is taken over: the same file,
// emptied, now held by us and deleted at the release.
TEST_F(LockTest, StaleLockIsTakenOverAfterThreeWaits) {
  const std::string stale = dir / "player.dax";
  testw::write_file(stale, "left by a crash");

  const double t = timed_acquire(data);
  EXPECT_GE(t, 2.9);
  EXPECT_LT(t, 4.5);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"player.dax"});
  EXPECT_EQ(testw::read_file(stale), "");
  EXPECT_EQ(orph::locks_held(), 1);

  orph::unlock_file(data);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});
}

// A rival releases its lock after 1.2 s: we wait for it (no take-over
// before the rival is done) and get the lock at the next look.
TEST_F(LockTest, LockReleasedByRivalIsTakenAtNextLook) {
  testw::write_file(lock, "");
  std::thread rival([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::remove(lock.c_str());
  });
  const double t = timed_acquire(data);
  rival.join();
  EXPECT_GE(t, 1.2);
  EXPECT_LT(t, 2.9);
  EXPECT_TRUE(testw::file_exists(lock));
  EXPECT_EQ(orph::locks_held(), 1);
}

// A lock that cannot be made (a directory in its place, a directory that
// does not exist) is given up without waiting; the caller goes on.
TEST_F(LockTest, UncreatableLockIsGivenUpAtOnce) {
  testw::make_dir(lock);
  EXPECT_LT(timed_acquire(data), 0.5);
  EXPECT_EQ(orph::locks_held(), 0);

  EXPECT_LT(timed_acquire(dir / "NO_SUCH_DIR/PLAYER.DAT"), 0.5);
  EXPECT_EQ(orph::locks_held(), 0);
}

TEST_F(LockTest, ReleaseAllDeletesOnlyHeldLocks) {
  const std::string queue = dir / "TAKE_KID.DAT";
  const std::string foreign = dir / "ORPHAN.DAX";  // another program's lock
  testw::write_file(foreign, "");

  orph::get_access_hard(data);
  orph::get_access_hard(queue);
  EXPECT_EQ(orph::locks_held(), 2);

  orph::release_all_locks();
  EXPECT_EQ(orph::locks_held(), 0);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.DAX"});
}

// stop_program and a fatal signal both leave no lock of ours behind.
TEST_F(LockTest, LocksAreRemovedWhenTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        orph::get_access_hard(data);
        orph::stop_program(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(testw::file_exists(lock));

  EXPECT_EXIT(
      {
        orph::install_lock_cleanup();
        orph::get_access_hard(data);
        raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(testw::file_exists(lock));
}

}  // namespace
