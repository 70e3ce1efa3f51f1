// A node that follows the DOS lock rule (tests/rival/dos_rival.cpp) beside
// this program taking and releasing the same lock in blocks, back to back,
// for as long as it takes the node to meet the lock busy twice. The
// node takes a lock over when it finds it at three looks a second apart;
// the pace of this program's takes (data/lock.h) leaves the lock free for
// 1.1 s before it has been busy for 2 s, so the node always finds it free
// at one of its looks and never takes it over.
//
// The overlap is made by the node's own reports: the blocks go on until the
// node has written down two changes whose first look found the lock
// there, each of which then looked again while the blocks went on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/lock.h"
#include "support/world.h"

namespace {

using clk = std::chrono::steady_clock;

// The figures at the end of the node's result file.
struct node_figures {
  int broke = -1, waited_out = -1, errors = -1;
};

node_figures read_figures(const std::string& path) {
  node_figures f;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string kind;
    int n = 0;
    ls >> kind >> n;
    if (kind == "broke") f.broke = n;
    if (kind == "waited_out") f.waited_out = n;
    if (kind == "errors") f.errors = n;
  }
  return f;
}

// The waits of each change the node made after finding the lock there.
std::vector<int> busy_waits(const std::string& path) {
  std::vector<int> v;
  if (!testw::file_exists(path)) return v;
  std::istringstream in(testw::read_file(path));
  for (int n = 0; in >> n;) v.push_back(n);
  return v;
}

TEST(DosRivalPace, BlocksBackToBackNeverLetTheNodeTakeTheLockOver) {
  testw::temp_dir top;
  testw::make_dir(top / "lord");
  testw::make_dir(top / "orphan");
  const std::string lord = top / "lord/", orph = top / "orphan/";
  const std::string total = orph + "ORPHAN.DAT";
  testw::write_file(total, std::string(2, '\0'));
  const std::string result = top / "node.txt";

  // A block: the lock held for 20 ms, well inside the bound it is taken
  // with (a block's time limit), and taken again the moment it is
  // released.
  const int64_t bound = 250;
  const auto block = std::chrono::milliseconds(20);

  // The first block is held before the node starts, so that its first
  // look may already find the lock there.
  orph::lock_hold hold = orph::get_access_hard(total, bound);
  ASSERT_GE(hold.slot, 0);
  const pid_t node = fork();
  if (node == 0) {
    const char* argv[] = {DOS_RIVAL_BIN, lord.c_str(), orph.c_str(), "7", result.c_str(),
                          "--only", "orphan", nullptr};
    execv(DOS_RIVAL_BIN, const_cast<char* const*>(argv));
    _exit(127);
  }
  const clk::time_point start = clk::now();
  int blocks = 0;
  bool node_ended = false;
  for (;;) {
    std::this_thread::sleep_for(block);
    orph::unlock_file(hold);
    ++blocks;
    if (busy_waits(result + ".busy").size() >= 2) break;
    if (waitpid(node, nullptr, WNOHANG) != 0) {
      node_ended = true;
      break;
    }
    if (clk::now() - start > std::chrono::seconds(60)) break;
    hold = orph::get_access_hard(total, bound);
    ASSERT_GE(hold.slot, 0);
  }
  const double seconds = std::chrono::duration<double>(clk::now() - start).count();
  if (!node_ended) kill(node, SIGTERM);
  int st = 0;
  EXPECT_EQ(waitpid(node, &st, 0), node);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "node status " << st;

  const std::vector<int> waits = busy_waits(result + ".busy");
  ASSERT_GE(waits.size(), 2u) << "the node met the lock busy only " << waits.size() << " times in "
                              << seconds << " s of blocks";
  // No change of the node found the lock at all three looks, and so none
  // took it over after them.
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 3);
  const node_figures f = read_figures(result);
  EXPECT_EQ(f.waited_out, 0) << "the node took the lock over after its three waits";
  EXPECT_EQ(f.errors, 0);
  std::string each;
  for (const int n : waits) each += " " + std::to_string(n);
  std::printf("[ figure ] %d blocks in %.1f s; the node met the lock busy %zu times (waits:%s), found"
              " it at its create %d times\n",
              blocks, seconds, waits.size(), each.c_str(), f.broke);
}

}  // namespace
