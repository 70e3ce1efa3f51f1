// VELMAR.USR: the add-on's 123-byte acctrec accounts; gold is the bribe fund.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orph {

constexpr size_t acctrec_size = 123;

// Byte offset of every field in the record image.
namespace acct_off {
constexpr size_t pname = 0;
constexpr size_t misc1 = 31;
constexpr size_t unum = 81;
constexpr size_t usernum = 83;
constexpr size_t ontoday = 85;
constexpr size_t bribe = 87;
constexpr size_t protheus = 89;
constexpr size_t adopt = 91;
constexpr size_t extrai1 = 93;
constexpr size_t gold = 95;
constexpr size_t extral = 99;
constexpr size_t res = 103;
}  // namespace acct_off
static_assert(acct_off::res + 20 == acctrec_size);

// The fields in the order of acct_off.
struct acctrec {
  std::array<char, 31> pname{};
  std::array<char, 50> misc1{};
  int16_t unum = 0;
  int16_t usernum = 0;
  int16_t ontoday = 0;
  int16_t bribe = 0;
  int16_t protheus = 0;
  int16_t adopt = 0;
  int16_t extrai1 = 0;
  uint32_t gold = 0;
  uint32_t extral = 0;
  std::array<char, 20> res{};
};

void encode_acct(const acctrec& a, uint8_t* out /* acctrec_size */);
acctrec decode_acct(const uint8_t* in /* acctrec_size */);

extern acctrec player;
extern int16_t acct_recnum;
extern int16_t lordnum;

// "%sVELMAR.USR" with config.or_dir.
std::string acct_file();

// The account lookup and its write-back. Both run under the VELMAR.USR
// lock that the caller holds: the bribe takes it once for the lookup, the
// charge and the write-back, so that no other program's change to the fund
// falls between the read and the write.

// Finds the first whole record whose unum is lordnum; fills player and
// acct_recnum. A missing file is logged and shown, and the program stops
// with status 1 (every lock released). A read of the file that failed is
// reported as a failed read (player cleared): nobody can tell then whether
// the player has a fund.
enum class acct_lookup { found, none, failed };
acct_lookup lookup_acct_locked();
// Writes player over record acct_recnum; never past the file's end. True
// when the 123 bytes were written.
bool save_acct_locked();

}  // namespace orph
