// The names of one world's shared files, composed once from the
// configuration's two folders: LORD's (PLAYER.DAT, the mail files) and the
// add-on's (the accounts, the queue, the total, the logs).
#pragma once
#include <cstdint>
#include <string>

#include "data/config.h"

namespace orph {

struct world_files {
  // Each folder's text as stored, with its closing separator; "" is the
  // current folder.
  std::string lord;
  std::string orphan;

  std::string player() const { return lord + "PLAYER.DAT"; }
  std::string mail(int32_t unum) const { return lord + "MAIL" + std::to_string(unum) + ".DAT"; }
  std::string accounts() const { return orphan + "VELMAR.USR"; }
  std::string queue() const { return orphan + "TAKE_KID.DAT"; }
  std::string total() const { return orphan + "ORPHAN.DAT"; }
  std::string log() const { return orphan + "ORPHAN.LOG"; }
  std::string err_log() const { return orphan + "ORPHAN.ERR"; }
};

// The files of the world c configures (every name composed as dir_file
// composes it).
inline world_files world_of(const configrec& c) {
  return {with_trailing_separator(text_of(c.lord_dir)), with_trailing_separator(text_of(c.or_dir))};
}

}  // namespace orph
