// The add-on's queue of removals (TAKE_KID.DAT, 6-byte records) and the
// orphanage's total (ORPHAN.DAT, the first two bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"

namespace orph {

constexpr size_t tkrec_size = 6;
constexpr size_t orphanrec_size = 2;

// Byte offsets of the queue record's fields.
namespace tk_off {
constexpr size_t unum = 0;
constexpr size_t kids = 2;
constexpr size_t number = 4;
}  // namespace tk_off
static_assert(tk_off::number + 2 == tkrec_size);

// How far a queued removal has come, in the record's third field
// (tkrec::number). The examination queues a removal as `queued`; the
// transfer marks a block of records `applying` before it applies any of
// them, `applied` once they are applied (the kids field then holds the
// children that stayed in the orphanage), `mailing` before their letters
// go out and `mailed` after. A night killed on the way leaves marks that
// tell the next night which letters are still owed and which removals it
// cannot vouch for (start_queue).
namespace tk_mark {
constexpr int16_t queued = 0;
constexpr int16_t applying = 1;
constexpr int16_t applied = 2;
constexpr int16_t mailing = 3;
constexpr int16_t mailed = 4;
}  // namespace tk_mark

struct tkrec {
  int16_t unum = 0;
  int16_t kids = 0;
  int16_t number = 0;
};
struct orphanrec {
  int16_t kids = 0;
};

void encode_tk(const tkrec& t, uint8_t* out);
tkrec decode_tk(const uint8_t* in);

// The stored total of an open ORPHAN.DAT: its first two bytes, a missing
// byte (an empty or one-byte file) read as 0. False, errno kept, when the
// read failed.
bool read_total(const pf::file& f, int16_t& kids);
// Writes the total over the first two bytes of an open ORPHAN.DAT.
bool write_total(const pf::file& f, int16_t kids);

// The total of the ORPHAN.DAT at path as it is now, read without its lock:
// nullopt when it cannot be opened or read; 0 for a missing file.
std::optional<int16_t> total_on_disk(const std::string& path);

}  // namespace orph
