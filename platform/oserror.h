// The two things an error line needs from the system: the full path a DOS
// name resolves to, and the system's text for an error number.
#pragma once
#include <string>
#include <string_view>

namespace pf {

// The current directory, as an absolute native path ("" when it cannot be
// had).
std::string current_dir();

// The native path that a DOS name resolves to (case-blind, as the programs
// open it), made absolute against the current directory.
std::string full_path(std::string_view dos_name);

// The system's text for an error number ("Permission denied").
std::string error_text(int err);

}  // namespace pf
