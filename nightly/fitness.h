// The examination: the fitness rule, bribes and the queue.
#pragma once
#include <cstdint>

namespace orph {

struct LORD_USER_REC;

constexpr uint32_t bribe_cost = 5000;

// The number of children an unfit player loses (0 when fit or married).
// Never more than the player has, also for a negative level.
int32_t kids_to_take(const LORD_USER_REC& w);

// What the examination decided tonight, for the summary line and the dry
// run's totals: the records judged (every one but an unused record, NPC
// records included), the bribes paid (in a dry run: that would be paid),
// the players who lose children and how many they lose.
struct examination_tally {
  int32_t judged = 0;
  int32_t bribes = 0;
  int32_t players_taken = 0;
  int64_t kids_taken = 0;
  // The dry run's look at the orphanage: the total before the night, and
  // the room left in it as the night's removals would fill it (the
  // transfer takes children up to 32767 and gives the rest back).
  bool total_known = false;
  int32_t total_before = 0;
  int32_t room = 0;
};
extern examination_tally tally;

// A dry run judges every player as the night would, by the same rule and
// the same look at the player's account, and says what the night would do
// (the bribe from the account, or the children taken and the letter sent);
// it lowers no fund, queues nothing and mails no one.
extern bool dry_run;

void process_players();

}  // namespace orph
