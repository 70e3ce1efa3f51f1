// The census of PLAYER.DAT: record count, frame, live counts, log line.
#pragma once
#include <cstdint>
#include <string>

namespace orph {

extern int32_t total_warriors;
extern int32_t total_npc;
extern int32_t total_x;
extern int64_t total_kids;

// human: a player's record (the account record is `player`).
enum class record_class { human, npc, unused };
// Classes a record by the first three characters of its real_names text.
struct LORD_USER_REC;
record_class class_of(const LORD_USER_REC& w);

// PLAYER.DAT cannot be opened: the message is shown and logged, every lock
// is released and the program stops with status 1.
[[noreturn]] void player_file_missing(const std::string& path, int err);

// The census as its log line gives it: "[Rec = 36] [Players = 28] ...".
std::string census_text();

void num_player();
void setup_scr();
void num_players();

}  // namespace orph
