// The examination: the fitness rule, bribes, mail and the queue.
#pragma once
#include <cstdint>

namespace orph {

struct LORD_USER_REC;

constexpr uint32_t bribe_cost = 5000;

// The number of children an unfit player loses (0 when fit or married).
// Never more than the player has, also for a negative level.
int32_t kids_to_take(const LORD_USER_REC& w);

void process_players();

}  // namespace orph
