// Accounts: the user database and the switch.
#include "platform/account.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace pf {

namespace {

// Whom the program runs as, kept from the start and from become(), so
// that asking costs no system call.
struct account_state {
  bool root_at_start = ::geteuid() == 0;
  bool root_now = root_at_start;
  gid_t gid_now = ::getegid();
};
account_state runs_as;

std::optional<account> from_entry(int rc, const passwd* pw) {
  if (rc != 0 || pw == nullptr) {
    errno = rc;
    return std::nullopt;
  }
  return account{pw->pw_name ? pw->pw_name : "", pw->pw_uid, pw->pw_gid};
}

std::vector<char> entry_buffer() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return std::vector<char>(hint > 0 ? static_cast<size_t>(hint) : 16384);
}

}  // namespace

std::optional<account> account_of_uid(uid_t uid) {
  std::vector<char> buf = entry_buffer();
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  return from_entry(rc, found);
}

std::optional<account> account_named(const std::string& name) {
  std::vector<char> buf = entry_buffer();
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  return from_entry(rc, found);
}

std::string owner_text(uid_t uid) {
  const std::optional<account> a = account_of_uid(uid);
  if (a && !a->name.empty()) return a->name + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

bool running_as_root() noexcept { return runs_as.root_now; }
bool started_as_root() noexcept { return runs_as.root_at_start; }
gid_t working_gid() noexcept { return runs_as.gid_now; }

int become(const account& a, std::string& step) {
  // The account's groups, its primary group among them.
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(a.name.c_str(), a.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  step = "setgroups";
  if (::setgroups(groups.size(), groups.data()) != 0) return errno;
  step = "setresgid";
  if (::setresgid(a.gid, a.gid, a.gid) != 0) return errno;
  runs_as.gid_now = a.gid;
  step = "setresuid";
  if (::setresuid(a.uid, a.uid, a.uid) != 0) return errno;
  runs_as.root_now = a.uid == 0;
  if (a.uid == 0) return 0;
  // No way back: root cannot be had again, and no id is left over.
  step = "the check that root cannot be regained";
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::setuid(0) == 0 || ::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 ||
      ru != a.uid || eu != a.uid || su != a.uid || rg != a.gid || eg != a.gid || sg != a.gid)
    return EPERM;
  return 0;
}

}  // namespace pf
