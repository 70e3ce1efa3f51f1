// VELMAR.USR: the add-on's 123-byte acctrec accounts; gold is the bribe fund.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"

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

// The account lookup and its write-back. Both run under the VELMAR.USR
// lock that the caller holds: the bribe takes it once for the lookup, the
// charge and the write-back, so that no other program's change to the fund
// falls between the read and the write. They report nothing: the caller
// says what a failure means for its phase.

// What a lookup found.
enum class acct_found {
  found,    // account and recnum hold the first record of the player
  none,     // no whole record is the player's (recnum: records looked at)
  failed,   // a read of the file failed (error): nobody can tell whether the
            // player has a fund
  missing,  // the file could not be opened (error)
};
struct acct_look {
  acct_found how = acct_found::none;
  acctrec account{};   // cleared (gold 0) unless found
  int16_t recnum = 0;
  int error = 0;
};

// The account file as one hold of its lock uses it: opened once, every
// lookup and write-back of the hold made through that open.
struct accounts_open {
  std::string path;             // the DOS name it was opened by
  std::optional<pf::file> f;    // empty: the file did not open (error)
  int error = 0;
  bool writable = false;        // opened for reading and writing
  int write_error = 0;          // asked for writing and not writable: why
  bool wrote = false;           // a write-back since the open
  int64_t length = -1;          // the file's length, asked at the first write-back
  bool index_seen = false;      // the index was found standing, or built, in this hold
};

// Opens the file at path for the hold's lookups and, with for_writing,
// its write-backs. A file that opens for reading but not for writing is
// opened for reading: its write-backs then fail with the reason.
accounts_open open_accounts(const std::string& path, bool for_writing);

// Finds the first whole record whose unum is unum (missing: the file did
// not open).
acct_look lookup_account(accounts_open& a, int16_t unum);

// Closes the file (a no-op when it did not open).
void close_accounts(accounts_open& a);

// A lookup through an open of its own, for a single look.
acct_look lookup_acct_locked(const std::string& path, int16_t unum);

// What a write-back came to.
enum class acct_save {
  written,
  not_opened,   // the file could not be opened for writing (error)
  not_in_file,  // the record no longer lies wholly within the file
  failed,       // the write failed (error)
};
struct acct_saved {
  acct_save how = acct_save::written;
  int error = 0;
};

// Writes account over record recnum of the open file; never past the
// file's end.
acct_saved save_account(accounts_open& a, const acctrec& account, int16_t recnum);
// The same through an open of its own.
acct_saved save_acct_locked(const std::string& path, const acctrec& account, int16_t recnum);

}  // namespace orph
