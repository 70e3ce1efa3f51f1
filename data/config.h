// ORPHAN.CFG: one 357-byte configrec, shared by both programs and the door.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orph {

constexpr size_t configrec_size = 357;
constexpr size_t cfg_text_size = 81;  // 80 characters and the NUL

namespace cfg_off {
constexpr size_t day = 0, firstrun = 2, added = 4, add_path = 6;
constexpr size_t lord_dir = 8, or_dir = 89, sysop_name = 170, bbs_name = 251;
constexpr size_t reserved = 332, reserved_size = 25;
}  // namespace cfg_off

using cfg_text = std::array<char, cfg_text_size>;

struct configrec {
  int16_t day = 0;
  int16_t firstrun = 0;
  int16_t added = 0;
  int16_t add_path = 0;
  cfg_text lord_dir{};
  cfg_text or_dir{};
  cfg_text sysop_name{};
  cfg_text bbs_name{};
  std::array<uint8_t, cfg_off::reserved_size> reserved{};
};

void encode_config(const configrec& c, uint8_t* out /* configrec_size */);
configrec decode_config(const uint8_t* in /* configrec_size */);

// The text of a field: up to its first NUL, and never more than 80 bytes
// (a field with no NUL reads as its first 80 bytes).
std::string text_of(const cfg_text& f);
// Stores s (cut to 80 bytes) and its NUL; the bytes after the NUL keep what
// they held, as a C string copy leaves them.
void set_text(cfg_text& f, std::string_view s);

// Defaults of a new record made by the setup program.
configrec default_config();

extern configrec config;

// The name both programs load from the current directory.
constexpr const char* config_name = "ORPHAN.CFG";

// Loads ORPHAN.CFG from the current directory. Nightly: a missing file is
// logged and shown, and the program stops with status 1. Setup: a missing
// file is created empty and config gets the defaults.
void find_config();

// Writes config to "%sORPHAN.CFG" of or_dir, then of lord_dir. Nightly:
// never creates a copy; the current directory's ORPHAN.CFG is written too
// when it is neither copy; no copy written at all is logged. Setup: creates
// the lord_dir copy when missing, and takes day and firstrun from the file
// it loaded as that file is on disk now.
void save_config();

}  // namespace orph
