// The account the program runs as, and the switch to another one.
//
// Started as root over folders that another account writes, the programs
// do their work as that account: a name planted in such a folder can then
// lead them no further than the account could go by itself. The switch is
// made once and for good.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace pf {

struct account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
};

// The user database's entry for a uid, or for a name; nullopt when there
// is none.
std::optional<account> account_of_uid(uid_t uid);
std::optional<account> account_named(const std::string& name);

// The name the user database has for a uid, else the uid as a number: for
// messages.
std::string owner_text(uid_t uid);

// True while the program runs as root (effective uid 0). Kept from the
// start and from become(): it costs no system call.
bool running_as_root() noexcept;
// True when the program was started as root.
bool started_as_root() noexcept;
// The group the program's new files get (its effective group), kept as
// running_as_root() is.
gid_t working_gid() noexcept;

// Switches to the account for good: its supplementary groups from the
// group database (setgroups), then setresgid and setresuid to it, in that
// order, then a check that root cannot be had back (setuid(0) must fail
// and every user and group id be the account's). 0, or the errno of the
// step that failed, whose name `step` gets ("setgroups", ...); a process
// whose check fails must end at once.
int become(const account& a, std::string& step);

}  // namespace pf
