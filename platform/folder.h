// Reading a folder's entries: the one loop over a folder's names, for the
// kept listings of the case-blind lookup and for the find-first test.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace pf {

// Calls each(name) for every entry of folder `dir` (a native path: "" for
// the current directory) but "." and "..", in the order the file system
// gives them, until each returns false. The entries are read through the
// seam's table (sysio.h) in blocks of 128 KiB: a FUSE or network file
// system hands over as many entries per call as the buffer holds, so a
// folder of thousands of files costs a few calls. True when the folder was
// read to its end or each stopped the read; false, with errno, when the
// folder could not be opened or a read of it failed (the names given until
// then are no whole listing). The names are handed from the read's
// block: a name that each keeps must be copied.
bool read_folder(const std::string& dir, const std::function<bool(std::string_view name)>& each);

}  // namespace pf
