// Text lines, file existence and the dated entries of the logs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace orph {

// Appends s and CR LF to fn, creating fn when missing. Over a final Ctrl-Z
// the line replaces the mark; otherwise it goes out as one append-mode
// write, so that two programs appending at once keep both lines whole.
// s may hold several lines joined by CR LF (a letter, a list entry): they
// go out in that one write, so no other writer comes between them.
// True when the line was written; false with errno telling why. A file
// that exists but cannot be opened for reading and writing is not written
// at all (its last byte could not be checked for the mark). The file is
// taken to be most often new (a letter): where its folder's listing is kept
// by change notifications, a name the listing has in no case is created at
// once, without first trying to open it.
bool add_line(std::string_view fn, std::string_view s);

// The two halves of add_line's write, for a caller that opens the file
// itself (data/letters.h):
// Appends text to f, a file that is there, opened by open_native with
// open_mode::read_append: over a final Ctrl-Z the text replaces the mark;
// otherwise it goes out as one append-mode write. False with errno.
bool append_to_file(const pf::file& f, std::string_view text);
// Writes text at the start of `made`, a file just made by an exclusive
// create (open_mode::create_new) at native path `native`. When the write
// fails the file is removed again, so that no empty mail is left. False
// with errno.
bool fill_new_file(pf::file& made, const std::string& native, std::string_view text);

// 1 when at least one regular file matches s (DOS wildcards allowed).
int16_t exist(std::string_view s);

// Writes one dated entry "MM/DD/YY : s" to the log at path, after the
// log's two header lines when the entry creates it. False with errno when
// the entry was not written; the caller decides what to say.
bool write_log_entry(const std::string& path, std::string_view s);
// Writes the dated entries of lines, in order, in one append (so that no
// other writer's line comes between them). False with errno when they were
// not written.
bool write_log_entries(const std::string& path, const std::vector<std::string>& lines);

// The entry prefix for a date: "MM/DD/YY : ".
std::string log_prefix(const pf::dos_date& d);

}  // namespace orph
