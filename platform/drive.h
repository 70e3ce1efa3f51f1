// DOS drive letters: which folder a drive letter stands for.
//
// Boards that keep DOS nodes run them under an emulator (DOSBox, dosemu)
// whose drive C: is some folder of the Linux system, and the DOS programs
// write their paths in the DOS form (C:\LORD\). The environment says which
// folder each letter stands for: ORPH_DRIVE_C=/srv/dos/c.
#pragma once
#include <string>
#include <string_view>

namespace pf {

// The folder drive letter `letter` (either case) stands for, from
// ORPH_DRIVE_<LETTER> in the environment, without a trailing '/' (the root
// folder is "/"); empty when it is not set, is empty, or the letter is no
// letter: the drive is then dropped and the path taken from the root.
// The environment is read at each call (the programs never change it).
std::string drive_folder(char letter);

// The drive letter (upper case) of a DOS name that starts with one ("C:")
// for which no folder is set (drive_folder gives ""); 0 for a name without
// a drive prefix or with a mapped one.
char unmapped_drive(std::string_view dos_name);

// Pure: a native path for what follows a drive prefix, `rest` (already
// with '/' separators), on a drive that stands for `folder` (as
// drive_folder gives it; empty: the root). "C:LORD" counts from the
// drive's top as "C:\LORD" does.
std::string on_drive(std::string_view folder, std::string_view rest);


}  // namespace pf
