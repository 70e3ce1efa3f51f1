// Whom the programs work as: the choice at the start folder and at LORD's,
// the switch, and the hold of the world's folders.
#include "data/runas.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/account.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "platform/held.h"
#include "platform/hold.h"
#include "platform/oserror.h"

namespace orph {

namespace {

constexpr const char* way_out = "give --user NAME to run as NAME";

bool others_can_write(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }
bool roots_alone(uid_t uid, mode_t mode) { return uid == 0 && !others_can_write(mode); }

// A refusal's line names folders and links the configuration and the
// disk gave: it is shown with their control bytes as '?'.
entry refused(std::string text) { return {false, shown_text(std::move(text))}; }

std::string mode_text(mode_t mode) { return str_printf("mode %04o", static_cast<unsigned>(mode & 07777)); }

// The account a uid stands for, or the refusal that it has none.
std::optional<pf::account> owner_account(uid_t uid, const std::string& what, const std::string& path,
                                         entry& e) {
  std::optional<pf::account> a = pf::account_of_uid(uid);
  if (!a)
    e = refused(str_printf("%s %s belongs to uid %u, which has no entry in the user database: "
                           "refused; %s",
                           what.c_str(), path.c_str(), static_cast<unsigned>(uid), way_out));
  return a;
}

// The switch for good; a failed step is a refusal.
entry switch_to(run_as& run, const pf::account& a) {
  if (a.uid == 0) return {};
  std::string step;
  const int err = pf::become(a, step);
  if (err != 0)
    return refused("could not switch to the account " + pf::owner_text(a.uid) + " (" + step +
                   "): " + pf::error_text(err));
  run.left_root = true;
  run.uid = a.uid;
  return {};
}

// The account --user names: a name, or a number the user database knows.
std::optional<pf::account> named_account(const std::string& user) {
  if (std::optional<pf::account> a = pf::account_named(user)) return a;
  if (!user.empty() && user.find_first_not_of("0123456789") == std::string::npos && user.size() < 10)
    return pf::account_of_uid(static_cast<uid_t>(std::stoul(user)));
  return std::nullopt;
}

// The account a run that is still root works as in the world, found by
// looking at LORD's folder (without holding it): root for a folder of
// root's alone (or one that is not there), else its owner. Every link on
// the way that root may not follow by itself must belong to that owner: a
// link of another account would let that account pick the folder (and so
// the account) the night works as. The add-on's folder must then belong
// to the same account or be root's alone. A refusal is in `e`.
std::optional<pf::account> world_account(const configrec& c, entry& e) {
  const std::string what = "LORD's folder";
  const pf::folder_way way = pf::look_at_folder(folder_text(c.lord_dir));
  pf::account root{"root", 0, 0};
  if (way.error != 0) return root;  // not there: the program's own checks say so
  if (way.uid == 0 && others_can_write(way.mode)) {
    e = refused(str_printf("%s %s belongs to root and others can write it (%s): refused to work "
                           "there as root; %s",
                           what.c_str(), way.path.c_str(), mode_text(way.mode).c_str(), way_out));
    return std::nullopt;
  }
  for (const pf::folder_way::link& l : way.links)
    if (way.uid == 0 || l.owner != way.uid) {
      e = refused("the way to " + what + " " + way.path + " goes through " + l.path +
                  ", a symbolic link of " + pf::owner_text(l.owner) + ", and the folder belongs to " +
                  pf::owner_text(way.uid) + ": refused; " + way_out);
      return std::nullopt;
    }
  std::optional<pf::account> a = way.uid == 0 ? root : owner_account(way.uid, what, way.path, e);
  if (!a) return a;
  const pf::folder_way orphans = pf::look_at_folder(folder_text(c.or_dir));
  if (orphans.error == 0 && !roots_alone(orphans.uid, orphans.mode) && orphans.uid != a->uid) {
    e = refused("the orphanage's folder " + orphans.path + " belongs to " + pf::owner_text(orphans.uid) +
                ", not to " + pf::owner_text(a->uid) + ", the account this run works as: refused; " +
                way_out);
    return std::nullopt;
  }
  return a;
}

// Holds one world folder and checks that the run may work in it: one the
// account it works as owns, or root's alone. A folder that cannot be
// opened is left to the program's own checks.
entry hold_world_folder(const run_as& run, const std::string& text, const std::string& what) {
  pf::held_folder h;
  std::string where;
  const int err = pf::hold_folder(text, h, &where);
  if (err == pf::err_unsafe_link)
    return refused("the way to " + what + " " + pf::look_at_folder(text).path + " goes through " + where +
                   ", a symbolic link that is not root's alone: not followed as root; " + way_out);
  if (err != 0 || run.chosen || !pf::started_as_root()) return {};
  if (roots_alone(h.uid, h.mode) || (!pf::running_as_root() && h.uid == run.uid)) return {};
  if (h.uid == 0)
    return refused(str_printf("%s %s belongs to root and others can write it (%s): refused to work "
                              "there as root; %s",
                              what.c_str(), h.path.c_str(), mode_text(h.mode).c_str(), way_out));
  return refused(what + " " + h.path + " belongs to " + pf::owner_text(h.uid) + ", not to " +
                 pf::owner_text(run.uid) + ", the account this run works as: refused; " + way_out);
}

}  // namespace

bool take_user_option(int& argc, char** argv, std::string& user, std::string& error) {
  bool given = false;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] ? argv[i] : "";
    std::optional<std::string> value;
    if (a == "--user") {
      if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
        error = "--user needs the name of an account";
        return false;
      }
      value = argv[++i];
    } else if (a.rfind("--user=", 0) == 0) {
      value = std::string(a.substr(7));
      if (value->empty()) {
        error = "--user needs the name of an account";
        return false;
      }
    } else {
      argv[out++] = argv[i];
      continue;
    }
    if (given) {
      error = "--user is given twice";
      return false;
    }
    given = true;
    user = *value;
  }
  for (int i = out; i < argc; ++i) argv[i] = nullptr;
  argc = out;
  return true;
}

std::string folder_text(const cfg_text& dir) { return with_trailing_separator(text_of(dir)); }

entry enter_start_folder(run_as& run) {
  run.uid = ::geteuid();
  if (!run.user.empty()) {
    run.chosen = true;
    const std::optional<pf::account> a = named_account(run.user);
    if (!a) return refused("--user " + run.user + ": no such account in the user database");
    if (!pf::running_as_root()) {
      if (a->uid != run.uid)
        return refused("--user needs root (started as " + pf::owner_text(run.uid) + ", it cannot switch to " +
                       run.user + ")");
    } else if (entry e = switch_to(run, *a); !e.ok) {
      return e;
    }
  }
  pf::held_folder h;
  const int err = pf::hold_folder("", h);
  if (err != 0)
    return refused("the start folder " + pf::current_dir() + " cannot be opened: " + pf::error_text(err));
  run.start_path = h.path;
  run.start_owner = h.uid;
  if (run.chosen || !pf::running_as_root()) return {};
  const std::string what = "the start folder";
  if (h.uid == 0) {
    if (others_can_write(h.mode))
      return refused(str_printf("%s %s belongs to root and others can write it (%s): refused to "
                                "work there as root; %s",
                                what.c_str(), h.path.c_str(), mode_text(h.mode).c_str(), way_out));
    return {};
  }
  entry e;
  const std::optional<pf::account> a = owner_account(h.uid, what, h.path, e);
  if (!a) return e;
  return switch_to(run, *a);
}

bool world_needs_switch(const run_as& run, const configrec& c) {
  if (run.chosen || !pf::running_as_root()) return false;
  const pf::folder_way way = pf::look_at_folder(folder_text(c.lord_dir));
  return way.error == 0 && way.uid != 0;
}

entry check_world(const run_as& run, const configrec& c) {
  entry e;
  if (!run.chosen && pf::running_as_root()) (void)world_account(c, e);
  return e;
}

entry enter_world(run_as& run, const configrec& c) {
  if (!run.chosen && pf::running_as_root()) {
    entry e;
    const std::optional<pf::account> a = world_account(c, e);
    if (!a) return e;
    if (e = switch_to(run, *a); !e.ok) return e;
  }
  if (entry e = hold_world_folder(run, folder_text(c.lord_dir), "LORD's folder"); !e.ok) return e;
  return hold_world_folder(run, folder_text(c.or_dir), "the orphanage's folder");
}

}  // namespace orph
