// The census of PLAYER.DAT: record count, frame, live counts, log line.
#pragma once
#include <string>

#include "nightly/run.h"

namespace orph {

// human: a player's record.
enum class record_class { human, npc, unused };
// Classes a record by the first three characters of its real_names text.
struct LORD_USER_REC;
record_class class_of(const LORD_USER_REC& w);

// The census as its log line gives it: "[Rec = 36] [Players = 28] ...".
std::string census_text(const census_counts& c);

// The record count of PLAYER.DAT into run.census.
void num_player(night_run& run);
// The census frame.
void setup_scr();
// The census's counts, read a block at a time, shown as they grow, and
// its line in ORPHAN.LOG.
void num_players(night_run& run);

}  // namespace orph
