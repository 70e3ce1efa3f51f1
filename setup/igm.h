// The add-on's entry in LORD's module list 3RDPARTY.DAT: install (append
// the entry) and removal (list the first 20 lines, drop two by number).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"

namespace orph {

// The add-on's name as the menus and the list's title line show it.
constexpr const char* igm_name = "Velmar's Orphanage";
constexpr const char* igm_list_name = "3RDPARTY.DAT";
// The temporary a removal writes beside the list before renaming it over.
constexpr const char* igm_list_temp_name = "3RDPARTY.$$$";

constexpr int slot_count = 20;           // lines the removal listing shows
constexpr size_t list_read_size = 1024;  // bytes the slots are cut from

// The slots l1 to l20: line n of the list as last read (up to 80
// characters), empty when the list had no line n. Only read_in_3rd fills
// them; they keep their contents for the rest of the run.
extern std::array<cfg_text, slot_count> slots;
// How many of the slots hold a line of the list as last read (0..20).
extern int slot_lines;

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

// The A choice: appends the entry (command line and title line) to the
// list in lord_dir in one write and sets config.added when it was written,
// else names the list it could not write to and pauses; refuses with a
// message while no LORD directory was entered, or when a 3RDPARTY.DAT is
// in the current directory and the entry was added. An entry added is
// confirmed on screen, with the list's path, before the pause.
enum class install_result { added, already, refused, failed };
// A failure's line (without colour codes) goes to *failure as well, for a
// scripted run that names it on standard error.
install_result install_igm(std::string* failure = nullptr);

// Reads the list fn, fills the slots and lists them; returns 0, or -1
// (nothing listed, slots left as they were) when fn cannot be opened.
int read_in_3rd(std::string_view fn);

// Asks for the line number of the entry and replaces the list with one
// rebuilt by rebuild_list from the bytes read_in_3rd listed. The list is
// left untouched when the number is not 1 to 20, when the last read_in_3rd
// failed, or when the file no longer holds what was listed.
void remove_from_3rd();

// The U choice without its flag: read_in_3rd on the list in lord_dir, then
// remove_from_3rd.
void uninstall_igm();

// Pure: the number (1 to 19) of the first slot line of the list's bytes
// whose command is the door program ORPHAN.EXE (in any directory, any
// case); 0 when no line but the last slot holds it (its title would be
// the line after).
int entry_line(std::string_view bytes);

// The scripted removal: finds the add-on's entry in the list in lord_dir by
// entry_line and removes it with its title as the U choice would remove
// that line number, through the same rewrite; says what it did.
enum class remove_result { removed, absent, failed };
remove_result remove_entry(std::string* failure = nullptr);

// The list's name in lord_dir: "%s3RDPARTY.DAT".
std::string igm_list_path();

}  // namespace orph
