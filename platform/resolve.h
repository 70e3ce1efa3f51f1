// Finding a DOS name on disk whatever the case of its folders and name.
//
// Built on the pure name helpers (path.h), the kept folder listings
// (dirindex.h) and the spellings of the held folders (held.h); those need
// nothing of it.
#pragma once
#include <string>
#include <string_view>

namespace pf {

// Resolves a DOS name against the file system. Each component is the entry
// its folder has for it case-blind (folder_matches): the exact spelling
// when it is there, otherwise the first other spelling in sorted order. A
// component with code-page-437 bytes 128..255 is also looked for in UTF-8
// (the spelling a Linux file system holds), exact and then case-blind. A
// missing component (a file about to be created) keeps its composed
// spelling, and so does everything after it.
std::string resolve_path(std::string_view dos_name);

}  // namespace pf
