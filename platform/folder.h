// Reading a folder's entries: the one loop over a folder's names, for the
// kept listings of the case-blind lookup, a block of letters' one reading
// and the find-first test.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Every name of folder `dir` but "." and "..", appended to `names`, read
// as read_folder reads them; true and false as there. The array is sized
// once, before the read, from the folder's size in bytes: sixteen bytes or
// more a name on ext4 and tmpfs (elsewhere a guess, which the array grows
// past as it must). Grown by doubling from empty, a folder of 40,000 names
// had its names copied over and over into fresh pages, some 3 ms of a
// 16 ms night on tmpfs and a megabyte more at the peak. Capacity never
// filled is never touched.
bool read_folder_names(const std::string& dir, std::vector<std::string>& names);

}  // namespace pf
