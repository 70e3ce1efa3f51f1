// TAKE_KID.DAT (the night's queue of removals) and ORPHAN.DAT (the total).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

extern tkrec tk;
extern orphanrec orphan;
// False when the stored total could not be read: orphan.kids then holds no
// total that is on disk.
extern bool orphan_known;

std::string queue_file();   // "%sTAKE_KID.DAT" with config.or_dir
std::string orphan_file();  // "%sORPHAN.DAT" with config.or_dir

// Starts the night's queue afresh (empty), so that a queue left by an
// aborted night is never applied.
void start_queue();
// Queues a removal under one hold of the queue's lock: fills tk and writes
// it as record who, creating a missing queue exclusively (an existing one is
// never cut short). True when all six bytes were written; a failure is
// reported.
bool queue_removal(int16_t who, int16_t lordplayernum, int16_t howmany);

// The stored total read under its lock, nothing made or written (the dry
// run); false when ORPHAN.DAT cannot be read (a missing one holds 0).
bool peek_total(int16_t& kids);

void take_kids();
void read_kids();
// Adds to the total on disk what it can take (it stops at 32767): the
// number of children it took, or -1 (reported) when the file could not be
// read or written.
int16_t add_kids(int16_t howmany);

}  // namespace orph
