// The examination: the fitness rule, bribes and the queue.
#pragma once
#include <cstdint>

#include "nightly/run.h"

namespace orph {

struct LORD_USER_REC;

constexpr uint32_t bribe_cost = 5000;

// The number of children an unfit player loses (0 when fit or married).
// Never more than the player has, also for a negative level.
int32_t kids_to_take(const LORD_USER_REC& w);

// Judges every player of PLAYER.DAT, a block of records at a time: the
// bribe from the player's fund, or the removal queued (the letter goes out
// with the transfer). A dry run judges the same way and says what the
// night would do.
void process_players(night_run& run);

}  // namespace orph
