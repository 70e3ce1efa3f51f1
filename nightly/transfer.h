// TAKE_KID.DAT (the night's queue of removals), ORPHAN.DAT (the total) and
// the letters that tell a player of a removal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "data/orphanage.h"
#include "data/world.h"
#include "nightly/run.h"

namespace orph {

// Starts the night's queue afresh (empty), so that a queue left by an
// aborted night is never applied. Before it goes, such a queue is read for
// what it still owes (settle_old_queue).
void start_queue(night_run& run);
// What a queue left by an earlier night owes: the letters of its removals
// marked applied are sent (marked mailing, then mailed, as the transfer
// does), and each removal marked applying or mailing is named in
// ORPHAN.ERR (it may or may not have been applied; its letter may not have
// been sent), with no letter. Nothing of it is applied. With act false (the
// dry run) the same is only said on the screen, and nothing is written.
void settle_old_queue(night_run& run, bool act);
// Queues a removal (the player's number and the children to take) under
// one hold of the queue's lock: written as record who, marked queued,
// creating a missing queue exclusively (an existing one is never cut
// short). True when all six bytes were written; a failure is reported.
bool queue_removal(night_run& run, int16_t who, tkrec removal);

// The stored total read under its lock, nothing made or written (the dry
// run); nullopt when ORPHAN.DAT cannot be read (a missing one holds 0).
std::optional<int16_t> peek_total(night_run& run);

// Applies the night's queue, a block of records at a time, and sends the
// letter of each removal that left children in the orphanage, telling how
// many stayed; the marks (tk_mark) record each step in the queue.
void take_kids(night_run& run);
// Loads the stored total into run.total.
void read_kids(night_run& run);
// Adds to the total on disk what it can take (it stops at 32767): the
// number of children it took, or -1 (reported) when the file could not be
// read or written. run.total and run.newkids follow.
int16_t add_kids(night_run& run, int16_t howmany);

// Velmar's ten-line letter to a player who had `kids` children, `taken` of
// which are now in the orphanage: the lines joined by CR LF (add_line ends
// the last).
std::string mail_text(int32_t kids, int32_t taken);

}  // namespace orph
