// VELMAR.USR: the add-on's 123-byte acctrec accounts; gold is the bribe fund.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orph {

constexpr size_t acctrec_size = 123;

struct acctrec {
  std::array<char, 31> pname{};    //   0
  std::array<char, 50> misc1{};    //  31
  int16_t unum = 0;                //  81
  int16_t usernum = 0;             //  83
  int16_t ontoday = 0;             //  85
  int16_t bribe = 0;               //  87
  int16_t protheus = 0;            //  89
  int16_t adopt = 0;               //  91
  int16_t extrai1 = 0;             //  93
  uint32_t gold = 0;               //  95
  uint32_t extral = 0;             //  99
  std::array<char, 20> res{};      // 103
};

namespace acct_off {
constexpr size_t unum = 81, gold = 95;
}

void encode_acct(const acctrec& a, uint8_t* out /* acctrec_size */);
acctrec decode_acct(const uint8_t* in /* acctrec_size */);

extern acctrec player;
extern int16_t acct_recnum;
extern int16_t lordnum;

// "%sVELMAR.USR" with config.or_dir.
std::string acct_file();

// Finds the first whole record whose unum is lordnum, under the file's
// lock; fills player and acct_recnum. A missing file is logged and shown,
// and the program stops with status 1 (every lock released).
bool find_acct();
// Writes player over record acct_recnum under the lock; never past the
// file's end. True when the 123 bytes were written.
bool save_acct();

// The same two for a caller that holds the VELMAR.USR lock.
bool find_acct_locked();
bool save_acct_locked();

// True when the next find_acct() can answer from the account index, the
// file unchanged since the index was built (for tests).
bool acct_indexed();

}  // namespace orph
