// The sample world of the quick start (mkworld): one night of the real
// kidsweep on it logs what the README shows, and mkworld puts the world
// back as it was, so that every sample night does the whole work again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

// The log lines the README shows for the sample night, between its markers.
std::vector<std::string> readme_sample_log() {
  const std::string readme = testw::read_file(std::string(PROJECT_SOURCE) + "/README.md");
  const std::string begin = "<!-- sample night log -->\n", end = "<!-- end of sample night log -->";
  const size_t from = readme.find(begin), to = readme.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::vector<std::string> lines;
  size_t at = from + begin.size();
  while (at < to) {
    const size_t nl = readme.find('\n', at);
    std::string line = readme.substr(at, nl - at);
    if (line.rfind("    ", 0) == 0) line.erase(0, 4);
    lines.push_back(line);
    at = nl + 1;
  }
  return lines;
}

TEST(SampleWorld, ANightLogsWhatTheReadmeShowsAndMkworldRestoresTheWorld) {
  const std::vector<std::string> want = readme_sample_log();
  ASSERT_FALSE(want.empty()) << "README.md has no sample night log between its markers";

  nw::world w;
  const auto made = testw::run_program(MKWORLD_BIN, {w.root}, w.root);
  ASSERT_EQ(made.status, 0) << made.err;
  const auto world = w.snapshot();

  const auto night = w.run();
  ASSERT_EQ(night.status, 0) << night.err;
  std::vector<std::string> entries;
  for (const auto& line : testw::crlf_lines(w.file("orphan/ORPHAN.LOG"))) {
    if (line.rfind(testw::log_prefix(), 0) == 0) entries.push_back(line.substr(testw::log_prefix().size()));
  }
  EXPECT_EQ(entries, want);
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(77));
  int mails = 0;
  for (const auto& name : testw::list_dir(w.lord)) mails += name.rfind("MAIL", 0) == 0;
  EXPECT_EQ(mails, 10);

  // A second mkworld leaves exactly the world of the first: the night's
  // mail, log, changed records and total are gone again.
  const auto again = testw::run_program(MKWORLD_BIN, {w.root}, w.root);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(w.snapshot(), world);
}

}  // namespace
