// Replacing a file whole: the new bytes go to a temporary beside it, which
// is synced and renamed over the file, so that the file is always either
// the old one or the new one whole. The one way the programs and the seal
// tool replace a file.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace pf {

// The step of a replacement that failed.
enum class replace_step {
  none,
  judge_target,  // the file to replace is write-protected (replace_how::like_target)
  make_temp,     // the temporary could not be made
  fill_temp,     // writing it, setting its permissions, syncing or closing it
  put_in_place,  // the rename over the file
};

// How the temporary is made.
struct replace_how {
  // The temporary must not be there yet: an exclusive create, readable and
  // writable by this account alone until `mode` is set. Otherwise one that
  // an earlier run left is written over (and removed when making it fails).
  bool exclusive = false;
  // Permission bits the new file gets whatever the umask. -1: as created
  // (0666 less the umask), and handed to its folder's owner when this
  // program runs as root (give_to_folder_owner, file.h).
  int mode = -1;
  // The group the new file gets (-1: as created). Set before the mode, as
  // a change of group may clear mode bits.
  long group = -1;
  // The file replaced sets the terms, as an editor's save does: one whose
  // permission bits deny this account writing it (bits_let_write) is not
  // replaced (err_write_protected, step judge_target, before the temporary
  // is made); a file the rename refuses for what it is (a link, ...) is
  // still refused at the rename, named so. Otherwise the new
  // file gets its permission bits, and its group when this account may
  // give that group (it is a member, or root), in place of mode and group.
  // A target that is not there yet gets mode and group as above.
  bool like_target = false;
};

// True when the permission bits of a file (st) let the running account
// write it: the owner's bits for its owner, the group's for the members of
// its group, the others' for everyone else; root is judged by the owner's
// bits, as it writes only files of its own. The bits alone count, as the
// file's owner set them: an access list or a capability that would let
// the write through does not.
bool bits_let_write(const struct stat& st);

// For a file that is written in place (an append): true, with errno set
// to err_write_protected, when DOS name dos_fn leads to a plain file whose
// permission bits deny this account writing it (bits_let_write). Nothing
// there, or no plain file: false (the open's own checks judge those).
bool write_protected(std::string_view dos_fn);

// Replaces the file at native path `target` by `bytes` through the
// temporary at native path `temp` in the same folder: temp written whole,
// synced and closed, renamed over target, and the folder synced so that the
// new name survives a crash. Returns 0, or the errno of the step that
// failed (EIO when the system gave none) with temp removed and target as it
// was; *failed_at tells which step that was.
int replace_native(const std::string& target, const std::string& temp, std::string_view bytes,
                   const replace_how& how = {}, replace_step* failed_at = nullptr);

// A native path for a temporary of DOS name dos_temp that no other program
// can foretell: the name as it resolves (resolve_path), then "." and 16
// random hex digits ("ORPHAN.$$$.3f09c1d2a4b5e6f7").
std::string unforeseen_temp(std::string_view dos_temp);

// replace_native for DOS names: the target resolved (resolve_path) as
// open_file resolves it, the temporary an unforeseen_temp of dos_temp,
// made exclusively, like_target. A target that is no plain file of one
// name (and, run as root, root's) is not replaced (err_symlink,
// err_not_regular, err_links or err_not_roots, oserror.h), nor is one
// its permission bits protect (err_write_protected); the new file keeps
// the old one's permission bits and, where it may, its group. on_temp, when given, gets the
// temporary's path before it is made (for a signal handler that removes
// it). *at_temp tells whether the step that failed was one on the
// temporary.
int replace_through_temp(std::string_view dos_fn, std::string_view dos_temp,
                         std::string_view bytes, bool* at_temp = nullptr,
                         void (*on_temp)(const std::string& native_temp) = nullptr);

// Renames native path `from` over `to` (an atomic replace) and syncs the
// folder of `to`, so that the new name survives a crash; a failed sync is
// ignored, since the rename itself has happened. False, with errno, when
// the rename failed.
bool rename_over(const std::string& from, const std::string& to);

}  // namespace pf
