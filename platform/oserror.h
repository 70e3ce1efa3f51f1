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

// Errors of the programs' own, beside the system's errno values: a file
// or folder refused for what it is. They travel in errno like the
// system's, and error_text() gives their texts.
constexpr int err_symlink = 100001;      // a symbolic link where a file must be
constexpr int err_not_regular = 100002;  // a FIFO, device, socket or folder where a file must be
constexpr int err_links = 100003;        // a file to write that has another name (a hard link)
constexpr int err_not_roots = 100004;    // a file to write as root that another account owns
constexpr int err_unsafe_link = 100005;  // a link root may not follow: another's, or in a folder others write
constexpr int err_write_protected = 100006;  // a file to write that its permission bits protect

// The text for an error number: the system's ("Permission denied"), or
// the programs' own for the values above.
std::string error_text(int err);

}  // namespace pf
