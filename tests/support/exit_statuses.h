// The exit statuses a program's manual page lists, the one place they are
// written out, and the ones its --help text sums up, for the tests that
// keep the two the same.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "support/world.h"

namespace testw {

// The statuses of a manual page's source in their order: each item (".TP")
// of its EXIT STATUS section that begins with a number in bold (".B 2").
inline std::vector<int> man_exit_statuses(const std::string& man_source) {
  std::vector<int> v;
  std::istringstream in(man_source);
  std::string line, before;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) {
      in_section = line == ".SH EXIT STATUS";
    } else if (in_section && before == ".TP" && line.rfind(".B ", 0) == 0) {
      const std::string n = line.substr(3);
      if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos)
        v.push_back(std::stoi(n));
    }
    before = line;
  }
  return v;
}

// The statuses of a --help text in their order: the lines "  N  ..." of
// the paragraph that follows its line "Exit status:".
inline std::vector<int> help_exit_statuses(const std::string& help) {
  std::vector<int> v;
  std::istringstream in(help);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (line == "Exit status:") {
      in_section = true;
    } else if (line.empty()) {
      in_section = false;
    } else if (in_section && line.rfind("  ", 0) == 0) {
      const size_t end = line.find_first_not_of("0123456789", 2);
      if (end != 2 && end != std::string::npos && line.compare(end, 2, "  ") == 0)
        v.push_back(std::stoi(line.substr(2, end - 2)));
    }
  }
  return v;
}

// The manual page man/<page> lists `listed`, and `program --help` sums up
// the same statuses in the same order.
inline void expect_help_statuses_are_the_pages(const std::string& program, const std::string& page,
                                               const std::vector<int>& listed) {
  const std::vector<int> man = man_exit_statuses(read_file(PROJECT_SOURCE "/man/" + page));
  EXPECT_EQ(man, listed) << page;
  temp_dir d;
  EXPECT_EQ(help_exit_statuses(run_program(program, {"--help"}, d.path).out), man) << program;
}

}  // namespace testw
