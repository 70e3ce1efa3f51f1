// What the tests ask of the data layer that the programs never need: only
// the tests and the files that define these routines include this header.
#pragma once
#include <string>

namespace orph {

// True when the next account lookup of the file at path can answer from
// the account index, the file unchanged since the index was built.
bool acct_indexed(const std::string& path);

}  // namespace orph
