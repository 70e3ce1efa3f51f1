// A whole census, examination and transfer over fuzzed PLAYER.DAT and
// VELMAR.USR images. Input: two bytes giving the length of the player
// image, the player image, then the account image.
//
// After the night: both files keep their lengths and every byte but the
// players' kids and the funds; each unfit player either paid one bribe
// from the first account of his number (fund at least 5000) or lost
// exactly the surplus; every other player and account is as it was; the
// children moved equal the orphanage's growth; each removed player got
// one letter; no lock file is left.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/color.h"
#include "data/acct.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "nightly/census.h"
#include "nightly/fitness.h"
#include "nightly/night.h"
#include "nightly/run.h"
#include "nightly/transfer.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;
namespace fs = std::filesystem;

namespace {

constexpr int16_t start_total = 100;
constexpr size_t max_players = 48;

struct expect {
  bool kids_there = false;  // the record's kids field lies wholly in the file
  int take = 0;
  int acct = -1;  // first account of the player
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_console();
  color_out.program_variant = variant::sweep;
  color_out.action_handler = event;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t plen = static_cast<uint8_t>(in[0]) | (static_cast<size_t>(static_cast<uint8_t>(in[1])) << 8);
  plen = std::min({plen, size - 2, max_players * lord_user_size});
  const std::string pdat(in.substr(2, plen));
  const std::string usr(in.substr(2 + plen));

  const fz::scratch& s = fz::dir();
  s.empty();
  const fs::path lord = s.root / "lord", orph_dir = s.root / "orphan";
  fs::create_directories(lord);
  fs::create_directories(orph_dir);
  fz::write_file(lord / "PLAYER.DAT", pdat);
  fz::write_file(orph_dir / "VELMAR.USR", usr);
  std::string total(2, '\0');
  total[0] = static_cast<char>(start_total & 0xFF);
  total[1] = static_cast<char>(start_total >> 8);
  fz::write_file(orph_dir / "ORPHAN.DAT", total);

  night_run run;
  configrec config;
  set_text(config.lord_dir, lord.string() + "/");
  set_text(config.or_dir, orph_dir.string() + "/");
  set_config(run, config);
  color_out.lines = 1;
  color_out.change_color = 0;

  // What the night must do, worked out from the raw images.
  // A trailing partial record is judged with its missing bytes as 0.
  std::string padded = pdat;
  padded.resize((pdat.size() + lord_user_size - 1) / lord_user_size * lord_user_size, '\0');
  std::vector<expect> want;
  long long takes = 0;
  bool uncertain = false;  // a partial record cut inside its kids field is unfit
  for (size_t r = 0; r * lord_user_size < pdat.size(); ++r) {
    expect e;
    const size_t b = r * lord_user_size;
    e.kids_there = b + 212 <= pdat.size();
    if (padded[b + 22] != 'X') {
      const int16_t level = fz::i16(padded, b + 127), married = fz::i16(padded, b + 208),
                    kids = fz::i16(padded, b + 210);
      if (married == -1 && kids > 0 && kids > 2 * static_cast<int32_t>(level))
        e.take = std::min<int32_t>(kids, kids - 2 * static_cast<int32_t>(level));
      for (size_t a = 0; (a + 1) * acctrec_size <= usr.size(); ++a)
        if (fz::i16(usr, a * acctrec_size + 81) == static_cast<int16_t>(r)) {
          e.acct = static_cast<int>(a);
          break;
        }
    }
    if (e.take > 0 && !e.kids_there) uncertain = true;
    want.push_back(e);
  }

  num_player(run);
  setup_scr();
  num_players(run);
  process_players(run);
  take_kids(run);

  const std::string p2 = fz::read_file(lord / "PLAYER.DAT");
  const std::string u2 = fz::read_file(orph_dir / "VELMAR.USR");
  FZ_CHECK(p2.size() == pdat.size(), "PLAYER.DAT changed length");
  FZ_CHECK(u2.size() == usr.size(), "VELMAR.USR changed length");

  std::vector<bool> charged(usr.size() / acctrec_size, false);
  // The children moved so far, in the order of the records (the order of
  // the queue): known, or between lo and hi after a record whose kids
  // field is cut short. Once the total is full, what it cannot take goes
  // back to the player.
  long long moved_lo = 0, moved_hi = 0;
  for (size_t r = 0; r < want.size(); ++r) {
    const size_t b = r * lord_user_size;
    const size_t n = std::min(lord_user_size, pdat.size() - b);
    for (size_t i = 0; i < n; ++i)
      if (i != 210 && i != 211) FZ_CHECK(p2[b + i] == pdat[b + i], "a player byte the night does not own changed");
    if (!want[r].kids_there) {
      moved_hi += want[r].take;
      continue;
    }
    const int16_t before = fz::i16(pdat, b + 210), after = fz::i16(p2, b + 210);
    const expect& e = want[r];
    const bool mail = fs::exists(lord / ("MAIL" + std::to_string(r) + ".DAT"));
    if (e.take == 0) {
      FZ_CHECK(after == before, "a fit or married player's kids changed");
      FZ_CHECK(!mail, "a fit or married player got mail");
      continue;
    }
    const bool can_bribe = e.acct >= 0 && fz::u32(usr, e.acct * acctrec_size + 95) >= bribe_cost;
    if (can_bribe) {
      FZ_CHECK(after == before, "a bribing player lost children");
      FZ_CHECK(!mail, "a bribing player got mail");
      FZ_CHECK(!charged[e.acct], "one account charged twice");
      charged[e.acct] = true;
    } else {
      const long long most = std::min<long long>(e.take, std::max(0LL, 32767 - start_total - moved_lo));
      const long long least = std::min<long long>(e.take, std::max(0LL, 32767 - start_total - moved_hi));
      FZ_CHECK(after >= before - most && after <= before - least,
               "an unfit player did not lose exactly the surplus the orphanage could take");
      FZ_CHECK(mail, "a removed player got no mail");
      moved_lo += least;
      moved_hi += most;
      takes += least;
    }
  }
  for (size_t a = 0; a * acctrec_size < usr.size(); ++a) {
    const size_t b = a * acctrec_size;
    const size_t n = std::min(acctrec_size, usr.size() - b);
    for (size_t i = 0; i < n; ++i)
      if (!(charged.size() > a && charged[a] && i >= 95 && i < 99))
        FZ_CHECK(u2[b + i] == usr[b + i], "an account byte changed that no bribe owns");
    if (a < charged.size() && charged[a])
      FZ_CHECK(fz::u32(u2, b + 95) == fz::u32(usr, b + 95) - bribe_cost, "a bribe not of 5000");
  }
  const std::string t2 = fz::read_file(orph_dir / "ORPHAN.DAT");
  FZ_CHECK(t2.size() == 2, "ORPHAN.DAT changed length");
  if (!uncertain) {
    const long long expected_total = std::min<long long>(32767, start_total + takes);
    FZ_CHECK(fz::i16(t2, 0) == expected_total, "the orphanage total is not the start plus the children moved");
    FZ_CHECK(run.newkids == takes, "newkids is not the children moved");
  }
  FZ_CHECK(locks_held() == 0, "a lock is still held");
  for (const char* l : {"PLAYER.DAX"})
    FZ_CHECK(!fs::exists(lord / l), "a lock file was left");
  for (const char* l : {"VELMAR.USX", "TAKE_KID.DAX", "ORPHAN.DAX"})
    FZ_CHECK(!fs::exists(orph_dir / l), "a lock file was left");
  return 0;
}
