// fuzz_seeds DIR: writes a small seed corpus for every fuzz target into
// DIR/<target>/, made with the programs' own record encoders, so that the
// fuzzers start from well-formed files and texts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/acct.h"
#include "data/config.h"
#include "data/lord_user.h"
#include "platform/base/bytes.h"
#include "nightly/transfer.h"

using namespace orph;
namespace fs = std::filesystem;

namespace {

// Set once in main before the first seed() call, which builds its paths on it.
fs::path root;

// Replaces a seed of the same name, so a second run over the same DIR is fine. A file that cannot
// be opened ends the program with status 1.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  FILE* f = std::fopen((root / target / name).c_str(), "wb");
  if (!f) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string player_image(const std::string& name, const std::string& real, int16_t level, int16_t kids,
                   int16_t married) {
  LORD_USER_REC w;
  set_prefixed_text(w.lnames, w.names, name);
  set_prefixed_text(w.lreal_names, w.real_names, real);
  w.level = level;
  w.kids = kids;
  w.married = married;
  w.gold = 1234;
  std::string out(lord_user_size, '\0');
  encode_warrior(w, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// unum is the player's record number in PLAYER.DAT, counted from 0.
std::string account(int16_t unum, uint32_t gold) {
  acctrec a;
  a.unum = unum;
  a.gold = gold;
  std::string out(acctrec_size, '\0');
  encode_acct(a, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string config_bytes(const std::string& lord, const std::string& orph) {
  configrec c = default_config();
  set_text(c.lord_dir, lord);
  set_text(c.or_dir, orph);
  std::string out(configrec_size, '\0');
  encode_config(c, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Low byte first, as fuzz_night reads its length prefix: 300 becomes 0x2C 0x01. n must stay below
// 65536, since higher bits are lost.
std::string le16(size_t n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  root = argv[1];

  const std::string unfit = player_image("Barak", "Ann Crowley", 4, 9, -1);
  const std::string married = player_image("Knox", "Bill Knox", 12, 30, 2);
  // Exactly at the limit: 6 kids is not more than 2 * 3, so none are taken.
  const std::string fit = player_image("Mira", "Carla Diaz", 3, 6, -1);
  const std::string briber = player_image("Thorn", "Dan Evers", 2, 11, -1);
  const std::string npc = player_image("Turgon", "NPC Turgon", 5, 13, -1);
  const std::string unused = player_image("", "X", 0, 0, -1);
  const std::string coded = player_image("`0Gr`ceen`pman", "Hal Ito", 2, 8, -1);
  // The surplus is 9 - 2 = 7, but fuzz_night expects nothing taken from a real name starting with
  // X.
  const std::string xavier = player_image("Xavier", "Xavier Young", 1, 9, -1);

  seed("fuzz_records", "player", unfit);
  seed("fuzz_records", "npc", npc);
  seed("fuzz_records", "account", account(3, 12000));
  seed("fuzz_records", "config", config_bytes("C:\\LORD\\", "C:\\LORD\\ORPHAN\\"));

  // The order sets the record numbers that the accounts refer to: unfit is 0, briber is 3.
  const std::string pdat = unfit + married + fit + briber + npc + unused + coded + xavier;
  // Player 3 pays from his first account, 12000 to 7000; the later one holding 1 must not be
  // picked. Player 0 is one short of 5000 and loses his surplus child.
  const std::string usr = account(3, 12000) + account(0, 4999) + account(3, 1);
  seed("fuzz_night", "world", le16(pdat.size()) + pdat + usr);
  // The third record stops at byte 212, just past its kids field (210 and 211), so its kids can
  // still be read and rewritten.
  seed("fuzz_night", "partial", le16(2 * lord_user_size + 212) + unfit + briber + unfit.substr(0, 212) + usr);
  seed("fuzz_night", "empty", le16(0));
  // Funds at the bribe's edge: exactly 5000 pays, 4999 does not.
  seed("fuzz_night", "edge", le16(2 * lord_user_size) + unfit + briber + account(3, 5000) + account(0, 4999));

  const std::string cfg = config_bytes("/bbs/lord/", "/bbs/lord/orphan/");
  seed("fuzz_config", "config", cfg);
  seed("fuzz_config", "short", cfg.substr(0, 100));
  seed("fuzz_config", "long", cfg + "tail bytes");

  seed("fuzz_color", "codes", std::string(1, '\0') + "`2Hello `0World`! `@red`%white");
  // All six action letters, then an unknown code, a doubled backtick and a lone one at the end,
  // which leaves the writer armed.
  seed("fuzz_color", "actions", std::string(1, '\0') + "a`nb`gc`ed`ce`pf`fg`zh``i`");
  seed("fuzz_color", "setup", std::string(1, '\1') + "`nno`cactions`4here\xC4\xB3");

  // Seven lines, the third empty. The bare LF ends no line, and the final 0x1A has no CR after it,
  // so it belongs to none.
  const std::string list =
      "C:\\DOORS\\FOO.BAT\r\nFoo's Inn\r\n\r\nC:\\LORD\\ORPHAN\\ORPHAN.EXE\r\nVelmar's Orphanage\r\n"
      "A line longer than eighty characters, so that the slot cuts it but the rewrite keeps it whole\r\n"
      "bare lf\nlast\r\n\x1a";
  seed("fuzz_3rdparty", "entry", std::string(1, static_cast<char>(5)) + list);
  seed("fuzz_3rdparty", "twenty", std::string(1, static_cast<char>(21)) + list);
  seed("fuzz_3rdparty", "none", std::string(1, static_cast<char>(0)) + list);

  // Length limit 20, upper case: HELXY is wiped by 0x18 and AGAIN remains. The literal is split
  // because the "a" would otherwise join the hex escape.
  seed("fuzz_keys", "typing", std::string{20, 0} + "hello\b\bXY\x18" "again\r");
  // No ESC here, because the target puts one in front of the bytes after the first two.
  seed("fuzz_keys", "cursor", std::string{80, 1} + "[15~abc");
  seed("fuzz_keys", "app", std::string{5, 0} + "OPq\x0e");
  return 0;
}
