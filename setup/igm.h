// The add-on's entry in LORD's module list 3RDPARTY.DAT: install (append
// the entry) and removal (list the first 20 lines, drop two by number).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"
#include "setup/session.h"

namespace orph {

// The add-on's name as the menus and the list's title line show it.
constexpr const char* igm_name = "Velmar's Orphanage";
constexpr const char* igm_list_name = "3RDPARTY.DAT";
// The temporary a removal writes beside the list before renaming it over.
constexpr const char* igm_list_temp_name = "3RDPARTY.$$$";

constexpr int slot_count = 20;           // lines the removal listing shows
constexpr size_t list_read_size = 1024;  // bytes the slots are cut from

// One CR-ended line of the list: its text lies at [start, start + len) of
// the file's bytes and the CR that ends it at start + len.
struct list_line {
  size_t start;
  size_t len;
};

// Pure: cuts the first 1024 bytes of the list into lines, at most 20. Each
// CR ends a line and the next one starts two bytes after it (the byte after
// a CR is skipped unexamined); text after the last CR is not a line.
std::vector<list_line> split_slots(std::string_view bytes);

// Pure: the list's bytes without lines n and n + 1 (n from 1 to 19; 20 or
// any other n removes none) and without the empty lines among `list`
// (which split_slots cut from these bytes). A dropped line goes with its
// CR and the LF after it; every other byte, including all that lies past
// the last slot line, is kept in order.
std::string rebuild_list(std::string_view bytes, const std::vector<list_line>& list, int n);

// Pure: leading-digit conversion of typed text: leading blanks skipped, an
// optional sign, then digits up to the first non-digit; no digits give 0.
// Only the first 9 digits count, so that no value overflows.
int leading_number(std::string_view s);

// The A choice: refuses with a message while no LORD directory was
// entered; otherwise looks for the entry in the list in the session's
// lord_dir (entry_in_list) and, when it is not there, appends it (command
// line and title line) in one write. config.added is set from what the
// list holds after the step, and the step is noted in the session's list
// record (list_report). An entry added, or found there already, is told on
// screen with the list's path; a list that could not be read or written
// is named with the reason; each before a pause.
enum class install_result { added, already, refused, failed };
// A failure's line (without colour codes) goes to *failure as well, for a
// scripted run that names it on standard error.
install_result install_igm(setup_session& s, std::string* failure = nullptr);

// The list as a removal listed it: its bytes (nullopt when they could not
// be read: nothing is listed then, and nothing may be removed), and the
// slots l1 to l20 cut from them: line n of the list (up to 80
// characters), empty when the list had no line n.
struct listed_list {
  std::optional<std::string> bytes;
  std::array<cfg_text, slot_count> slots{};
  int slot_lines = 0;  // how many of the slots hold a line (0..20)
};

// Reads the list fn (in cfg's lord_dir), lists its slots and returns
// them; a list that cannot be read is named (unless LORD's folder simply
// holds no list) and listed as nothing.
listed_list read_in_3rd(const configrec& cfg, std::string_view fn);

// Asks for the line number of the entry and replaces the list in the
// session's lord_dir with one rebuilt by rebuild_list from the bytes
// `listed` holds (read_in_3rd's), noting the change in the session's list
// record. The list is
// left untouched when the number is not 1 to 20, when the listing's read
// failed, or when the file no longer holds what was listed.
void remove_from_3rd(setup_session& s, const listed_list& listed);

// The U choice: read_in_3rd on the list in the session's lord_dir, then
// remove_from_3rd with what it listed; then config.added is set from what
// the list holds (cleared only when the entry is gone; left as it was when
// the list cannot be read).
void uninstall_igm(setup_session& s);

// Pure: the number (1 to 19) of the first slot line of the list's bytes
// whose command is the door program ORPHAN.EXE (in any directory, any
// case); 0 when no line but the last slot holds it (its title would be
// the line after).
int entry_line(std::string_view bytes);

// Pure: true when any line of the list's bytes (ended by CR LF, CR or LF,
// or the end of the bytes), past the 20 slots too, is a command line of
// the door program as entry_line takes it.
bool list_has_entry(std::string_view bytes);

// Whether the list in cfg's lord_dir holds the add-on's entry
// (list_has_entry): false when LORD's folder holds no list; nullopt, with
// errno, when it cannot be told (a list there but unreadable, or LORD's folder not there,
// as on a DOS drive that is not mapped).
std::optional<bool> entry_in_list(const configrec& cfg);

// The scripted removal: takes every entry of the add-on among the first 20
// lines of the list in the session's lord_dir (entry_line), each with its
// title, as the U choice would remove those line numbers, in one rewrite;
// says what it did, and notes it in the session's list record. The
// session's config.added is set from what the list holds after it: absent
// and removed clear it, and an entry left where a removal does not reach
// is a failure. A list that cannot be read (its folder not there
// included) is a failure, the flag left as it was.
enum class remove_result { removed, absent, failed };
remove_result remove_entry(setup_session& s, std::string* failure = nullptr);

// What the run did to the list, for a run whose configuration was not
// saved everywhere: "<list> was changed: <what>" for each change made (the
// entry added or taken out, lines taken out), or "<list> was not changed"
// when an install or a removal was asked for and changed nothing; nothing
// when neither was asked for.
std::vector<std::string> list_report(const list_record& list);

// The list's name in cfg's lord_dir: "%s3RDPARTY.DAT".
std::string igm_list_path(const configrec& cfg);

}  // namespace orph
