// mkworld DIR [--players N --mix worst|typical]: writes a world for one
// night of kidsweep. Without options it is the small sample world below;
// with them, N generated players of the given mix (for the benchmark):
//   worst    every player unmarried, unfit, with an account too small to
//            bribe: each one is mailed, queued and transferred
//   typical  about 3 in 100 players unfit, a third of them bribing; some
//            married, a few NPC and unused records; every player with an
//            account
//
//   DIR/ORPHAN.CFG            the configuration the program loads
//   DIR/lord/PLAYER.DAT       36 player records of every kind
//   DIR/lord/ORPHAN.CFG       copy of the configuration
//   DIR/orphan/VELMAR.USR     accounts (bribe funds) of a few players
//   DIR/orphan/ORPHAN.DAT     the orphanage total
//   DIR/orphan/ORPHAN.CFG     copy of the configuration
//
// Everything is written anew each run, and what an earlier night left
// (mail, logs, queue, lock files) is removed, so that each night after it
// does the whole work again. The output is the same on every run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/acct.h"
#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lord_user.h"
#include "platform/file.h"
#include "platform/output.h"

using namespace orph;

namespace {

struct sample_player {
  const char* name;
  const char* real_name;
  int16_t level;
  int16_t kids;
  int16_t married;  // -1: not married
};

// The night on this world: 10 players lose children (one of them has a
// fund of 4999, one short of the bribe), 2 bribe (one of them with a fund
// large enough for two nights).
const sample_player players[] = {
    {"Barak", "Ann Crowley", 4, 9, -1},             //  0 unfit: 1 taken
    {"Red Dragon Slayer", "Bill Knox", 12, 30, 2},  //  1 married, many kids
    {"Mira", "Carla Diaz", 3, 6, -1},               //  2 fit (exactly twice)
    {"Thorn", "Dan Evers", 2, 11, -1},              //  3 unfit, bribes (12000)
    {"Gwen", "Ella Fitz", 1, 3, -1},                //  4 unfit, fund 4999: 1 taken
    {"Turgon", "NPC Turgon", 5, 13, -1},            //  5 NPC, unfit: 3 taken
    {"", "X", 0, 0, -1},                            //  6 unused
    {"Kasia", "Fay Gordon", 6, 12, -1},             //  7 fit
    {"Old Bones", "Gus Hale", 1, -2, -1},           //  8 negative kids
    {"`0Green`2man", "Hal Ito", 2, 8, -1},          //  9 color-coded name: 4 taken
    {"Xavier", "Xavier Young", 1, 9, -1},           // 10 skipped (real name X...)
    {"Bartender", "npc bar", 3, 2, 1},              // 11 NPC, married
    {"", "X", 0, 0, -1},                            // 12 unused
    {"Lyra", "Ida Jones", 10, 25, -1},              // 13 unfit: 5 taken
    {"Sir Ivo", "Jack Kerr", 20, 5, 5},             // 14 married
    {"Nell", "Kim Lowe", 0, 2, -1},                 // 15 level 0: 2 taken
    {"Pim", "Lou Marx", 8, 16, -1},                 // 16 fit
    {"Quill", "Max Nunn", 2, 4, -1},                // 17 fit
    {"Nobody", "X  gone", 0, 0, -1},                // 18 unused
    {"Rook", "Ned Orr", 3, 10, -1},                 // 19 unfit: 4 taken
    {"Sable", "Olga Page", 7, 1, 4},                // 20 married
    {"Tamsin", "Pat Quinn", 4, 8, -1},              // 21 fit
    {"Dragon", "NPC", 99, 0, -1},                   // 22 NPC
    {"Ulric", "Ray Stone", 1, 1, -1},               // 23 fit
    {"Vex", "Sam Tate", 15, 40, -1},                // 24 unfit: 10 taken
    {"Wren", "Tia Udall", 2, 2, 1},                 // 25 married
    {"Yara", "Uma Vance", 5, 3, -1},                // 26 fit
    {"Zed", "Vic Ward", 1, 6, -1},                  // 27 unfit, bribes (6000)
    {"", "X", 0, 0, -1},                            // 28 unused
    {"Brom", "Wes Xu", 9, 17, -1},                  // 29 fit
    {"Cade", "Yves Zane", 4, 12, -1},               // 30 unfit: 4 taken
    {"Dara", "Zoe Abbot", 6, 6, 2},                 // 31 married
    {"Elm", "Al Brook", 2, 5, -1},                  // 32 unfit: 1 taken
    {"Fenn", "Bea Cole", 3, 0, -1},                 // 33 no kids
    {"Healer", "NpcHealer", 2, 1, 3},               // 34 NPC, married
    {"Gale", "Cy Dunn", 11, 22, -1},                // 35 fit
};

struct sample_account {
  int16_t unum;
  uint32_t gold;
};
const sample_account accounts[] = {{2, 300}, {3, 12000}, {4, 4999}, {27, 6000}, {30, 10}};

constexpr int16_t sample_total = 42;

LORD_USER_REC make_player(const sample_player& p, int index) {
  LORD_USER_REC w;
  set_prefixed_text(w.lnames, w.names, p.name);
  set_prefixed_text(w.lreal_names, w.real_names, p.real_name);
  set_prefixed_text(w.lweapon, w.weapon, "Short Sword");
  set_prefixed_text(w.larm, w.arm, "Leather");
  set_prefixed_text(w.ltime_on, w.time_on, "12:00");
  w.level = p.level;
  w.kids = p.kids;
  w.married = p.married;
  w.married_to = p.married == -1 ? -1 : p.married;
  // Game fields this system passes through; deterministic, distinct values.
  w.hit_points = static_cast<int16_t>(10 + index * 7);
  w.hit_max = static_cast<int16_t>(20 + index * 7);
  w.gold = 1000 + index * 313;
  w.bank = 50000 + index * 1001;
  w.exp = 100 + index * 977;
  w.strength = static_cast<int16_t>(5 + index);
  w.def = static_cast<int16_t>(3 + index);
  w.fights_left = 15;
  w.sex = static_cast<int8_t>(index % 2 == 0 ? 5 : 6);
  w.v1 = 0x01020304 + index;
  return w;
}

// A generated player of a mix: record i of n.
struct generated {
  LORD_USER_REC rec;
  uint32_t gold;
};

generated make_generated(int i, bool worst) {
  sample_player p{nullptr, nullptr, 1, 5, -1};
  uint32_t gold = static_cast<uint32_t>(100 + (i * 37) % 4800);
  const std::string num = std::to_string(i);
  std::string name = "Player ", real = "Real Name ";
  name += num;
  real += num;
  if (!worst) {
    if (i % 33 == 0) {
      // Unfit; every third of them has the fund to bribe.
      p.level = 2;
      p.kids = 7;
      if (i % 99 == 0) gold = 20000;
    } else if (i % 50 == 7) {
      real = "X";
      p.kids = 0;
    } else if (i % 40 == 11) {
      real = "NPC ";
      real += num;
      p.level = 10;
      p.kids = 3;
    } else if (i % 4 == 1) {
      p.level = 3;
      p.kids = 9;
      p.married = static_cast<int16_t>(i % 7);
    } else {
      p.level = static_cast<int16_t>(2 + i % 9);
      p.kids = static_cast<int16_t>(i % 5);
    }
  }
  p.name = name.c_str();
  p.real_name = real.c_str();
  return {make_player(p, i % 1000), gold};
}

bool write_new(const std::string& path, const std::string& bytes) {
  auto f = pf::open_file(path, pf::open_mode::create_rw);
  if (!f || !f->write_at(0, bytes.data(), bytes.size())) {
    pf::err_write("mkworld: cannot write " + path + "\n");
    return false;
  }
  f->close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir_arg = nullptr;
  long gen_players = -1;
  std::string mix = "sample";
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--players" && i + 1 < argc) {
      char* end = nullptr;
      gen_players = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || gen_players < 0 || gen_players > 32768) usage = true;
    } else if (a == "--mix" && i + 1 < argc) {
      mix = argv[++i];
      if (mix != "worst" && mix != "typical" && mix != "sample") usage = true;
    } else if (!dir_arg && !a.starts_with("--")) {
      dir_arg = argv[i];
    } else {
      usage = true;
    }
  }
  if (mix != "sample" && gen_players < 0) gen_players = 200;
  if (mix == "sample" && gen_players >= 0) mix = "worst";
  if (usage || !dir_arg) {
    pf::err_write("usage: mkworld DIR [--players N (0..32768)] [--mix worst|typical]\n");
    return 2;
  }
  const bool generate = mix != "sample";
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::absolute(dir_arg, ec).lexically_normal();
  fs::create_directories(root / "lord", ec);
  fs::create_directories(root / "orphan", ec);
  if (!fs::is_directory(root / "lord") || !fs::is_directory(root / "orphan")) {
    pf::err_write("mkworld: cannot create the world's folders in " + root.string() + "\n");
    return 1;
  }
  std::string base = root.string();
  if (base.empty() || base.back() != '/') base += '/';
  const std::string lord = base + "lord/", orphan_dir = base + "orphan/";
  if (lord.size() > 80 || orphan_dir.size() > 80) {
    pf::err_write("mkworld: the folder's path is too long for ORPHAN.CFG (80 characters)\n");
    return 1;
  }

  // What an earlier night left behind.
  const int record_count = generate ? static_cast<int>(gen_players) : static_cast<int>(std::size(players));
  for (int i = 0; i < record_count; ++i) pf::remove_file(lord + "MAIL" + std::to_string(i) + ".DAT");
  for (const char* n : {"PLAYER.DAX"}) pf::remove_file(lord + n);
  for (const char* n : {"ORPHAN.LOG", "ORPHAN.ERR", "TAKE_KID.DAT", "TAKE_KID.DAX", "ORPHAN.DAX",
                        "VELMAR.USX"})
    pf::remove_file(orphan_dir + n);
  pf::remove_file(base + "ORPHAN.ERR");

  configrec c;
  set_text(c.lord_dir, lord);
  set_text(c.or_dir, orphan_dir);
  set_text(c.sysop_name, "Sample Sysop");
  set_text(c.bbs_name, "The Sample BBS");
  c.add_path = 1;
  std::string cfg(configrec_size, '\0');
  encode_config(c, reinterpret_cast<uint8_t*>(cfg.data()));

  std::string pdat(lord_user_size * static_cast<size_t>(record_count), '\0');
  std::string usr;
  if (generate) {
    usr.assign(acctrec_size * static_cast<size_t>(record_count), '\0');
    for (int i = 0; i < record_count; ++i) {
      const generated g = make_generated(i, mix == "worst");
      encode_warrior(g.rec, reinterpret_cast<uint8_t*>(pdat.data()) + static_cast<size_t>(i) * lord_user_size);
      acctrec a;
      set_fixed_text(a.pname, name_of(g.rec));
      a.unum = static_cast<int16_t>(i);
      a.usernum = static_cast<int16_t>(i + 1);
      a.gold = g.gold;
      encode_acct(a, reinterpret_cast<uint8_t*>(usr.data()) + static_cast<size_t>(i) * acctrec_size);
    }
  } else {
    for (int i = 0; i < record_count; ++i)
      encode_warrior(make_player(players[i], i),
                     reinterpret_cast<uint8_t*>(pdat.data()) + static_cast<size_t>(i) * lord_user_size);
    usr.assign(acctrec_size * std::size(accounts), '\0');
  }
  for (size_t i = 0; !generate && i < std::size(accounts); ++i) {
    acctrec a;
    set_fixed_text(a.pname, players[accounts[i].unum].name);
    a.unum = accounts[i].unum;
    a.usernum = static_cast<int16_t>(accounts[i].unum + 1);
    a.gold = accounts[i].gold;
    encode_acct(a, reinterpret_cast<uint8_t*>(usr.data()) + i * acctrec_size);
  }

  std::string total(2, '\0');
  put_i16(reinterpret_cast<uint8_t*>(total.data()), sample_total);

  const bool ok = write_new(base + "ORPHAN.CFG", cfg) && write_new(lord + "ORPHAN.CFG", cfg) &&
                  write_new(orphan_dir + "ORPHAN.CFG", cfg) && write_new(lord + "PLAYER.DAT", pdat) &&
                  write_new(orphan_dir + "VELMAR.USR", usr) &&
                  write_new(orphan_dir + "ORPHAN.DAT", total);
  if (!ok) return 1;
  pf::out_write("Sample world written to " + base + "\n");
  pf::out_flush();
  return 0;
}
