// The call trace of an undisturbed run of the real kidsweep (the
// ORPH_FAULT_TRACE hook): every open, read, directory read, stat and
// file-changing call with its number among the calls of its kind and the
// file's path, so that a test can aim a fault (ORPH_FAULT) at one named
// call of a world built the same way.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nightly/night_world.h"

namespace nw {

struct traced_call {
  long long change = 0;    // its number among file-changing calls (0: none)
  long long any_open = 0;  // its number among opens (0: not an open)
  long long read = 0;      // its number among reads (read, pread)
  long long dir = 0;       // its number among directory reads
  long long stat = 0;      // its number among stat, lstat, fstat and statfs
  long long other = 0;     // its number among fcntl, the change watches' calls, getcwd
  std::string call;        // open, pread, readdir, write, unlink, ...
  std::string path;
};

using testw::env_var;

inline std::vector<traced_call> read_trace(const std::string& file) {
  std::vector<traced_call> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    traced_call c;
    std::string w;
    ss >> w >> c.change >> w >> c.any_open >> w >> c.read >> w >> c.dir >> w >> c.stat >> w >> c.other >>
        c.call;
    std::getline(ss, c.path);
    if (!c.path.empty() && c.path[0] == ' ') c.path.erase(0, 1);
    calls.push_back(c);
  }
  return calls;
}

// The calls of one undisturbed night of w (which it runs, so w is only
// for tracing).
inline std::vector<traced_call> trace_night(const world& w, const std::vector<std::string>& args = {}) {
  const std::string file = w.root + "/calls.trace";
  {
    env_var f("ORPH_FAULT", "change:0:0");
    env_var t("ORPH_FAULT_TRACE", file);
    const auto r = w.run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return read_trace(file);
}

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace nw
