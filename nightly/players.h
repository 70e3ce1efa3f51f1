// The night's reads of PLAYER.DAT in blocks, shared by the census and the
// examination, and the stops of a night that cannot have the file.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "data/lord_user.h"
#include "nightly/locking.h"
#include "nightly/run.h"
#include "platform/file.h"

namespace orph {

// PLAYER.DAT cannot be opened: the message is shown and logged, every lock
// is released and the program stops with status 1.
[[noreturn]] void player_file_missing(night_run& run, const std::string& path, int err);

// The hold of PLAYER.DAX could not be made: the night stops before it
// writes anything of its own (the lock's failure is reported already).
void stop_unless_player_lock(night_run& run, const night_lock& hold);

// Reads records first.. of PLAYER.DAT (at most count, and no longer than
// the hold's block time) under one hold of its lock, the file opened in
// mode (read_player_block; the faults are the caller's to report, in its
// phase's words). The first block (first 0) stops the night when it has no
// lock or no file; a later one answers nullopt (the failure reported).
std::optional<player_block> read_players_locked(night_run& run, int32_t first, int32_t count,
                                                pf::open_mode mode, int& failed_in_a_row,
                                                int max_failed);

// The failure of a change of record n (rec_changed's fault), reported: the
// read's failures as failed reads, the write's as a failed write.
void report_change_fault(night_run& run, const std::string& ppath, int16_t n, const rec_changed& c);

// change_warrior_locked, for a caller that holds the PLAYER.DAT lock, with
// its failure reported: the read's failures as failed reads, the write's
// as a failed write.
rec_changed change_player_locked(night_run& run, const std::string& path, int16_t n,
                                 const std::function<bool(LORD_USER_REC&)>& change);

}  // namespace orph
