// A small world on disk for one night of the real kidsweep: the current
// directory with its ORPHAN.CFG, lord/ and orphan/ below it.
#pragma once
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/bytes.h"
#include "data/lord_user.h"
#include "support/world.h"

namespace nw {

inline const std::string header1 = "  Date   :  What";
inline std::string header2() {
  std::string s;
  for (int i = 0; i < 36; ++i) s += "-=";
  return s + "-";
}

// A log file as the night leaves it: the header, then the dated entries.
inline std::string log_text(const std::vector<std::string>& entries) {
  std::string s = header1 + "\r\n" + header2() + "\r\n";
  for (const auto& e : entries) s += testw::log_prefix() + e + "\r\n";
  return s;
}

// A player record whose fields that the night must pass through hold a
// byte pattern, and whose text areas hold junk after their lengths.
inline std::string rec(const std::string& name, const std::string& real, int16_t level,
                       int16_t kids, int16_t married = -1) {
  std::string img = testw::player_image({name, real, level, kids, married});
  auto patt = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) img[i] = static_cast<char>((i * 13 + 7) & 0xFF);
  };
  for (size_t i = 1 + name.size(); i < 21; ++i) img[i] = '#';
  for (size_t i = 22 + real.size(); i < 72; ++i) img[i] = '#';
  patt(72, orph::lu_off::level);
  patt(orph::lu_off::level + 2, orph::lu_off::married);
  patt(orph::lu_off::kids + 2, orph::lord_user_size);
  return img;
}

inline int16_t kids_of(const std::string& pdat, size_t r) {
  return orph::get_i16(reinterpret_cast<const uint8_t*>(pdat.data()) + r * orph::lord_user_size +
                       orph::lu_off::kids);
}
// pdat with record r's kids field set to kids.
inline std::string with_kids(std::string pdat, size_t r, int16_t kids) {
  orph::put_i16(reinterpret_cast<uint8_t*>(pdat.data()) + r * orph::lord_user_size +
                    orph::lu_off::kids,
                kids);
  return pdat;
}

inline std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

// Velmar's ten-line letter, written out here line by line.
inline std::string mail(int kids, int taken) {
  std::string dash = "`0";
  for (int i = 0; i < 30; ++i) dash += "-=";
  dash += "-";
  const std::vector<std::string> l = {
      "`2  A message from `6Velmar`2, the Orphanage Manager",
      dash,
      "`2    You are not fit to raise `0" + std::to_string(kids) + "`2 children by yourself.  " +
          std::to_string(taken) + " of",
      "`2you're children have been placed in the Orphange were they may",
      "`2be adopted by parents who are more fit to raise children.",
      "`2They will be better off with these parents.",
      "`2",
      "`%" + std::string(36, ' ') + "Velmar",
      "`6" + std::string(36, ' ') + "Orphanage Manager",
      "`.",
  };
  std::string s;
  for (const auto& x : l) s += x + "\r\n";
  return s;
}

// A queue record: player, children and the removal's mark (third field).
inline std::string tk_image(int16_t unum, int16_t kids, int16_t mark = 0) {
  std::string s(6, '\0');
  orph::put_i16(reinterpret_cast<uint8_t*>(s.data()), unum);
  orph::put_i16(reinterpret_cast<uint8_t*>(s.data()) + 2, kids);
  orph::put_i16(reinterpret_cast<uint8_t*>(s.data()) + 4, mark);
  return s;
}

inline std::string i16_image(int16_t v) {
  std::string s(2, '\0');
  orph::put_i16(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

// Every file below root: relative path -> bytes ("<dir>" for a folder).
inline std::map<std::string, std::string> tree_snapshot(const std::string& root) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    m[rel] = e.is_regular_file() ? testw::read_file(e.path().string()) : std::string("<dir>");
  }
  return m;
}

struct world {
  testw::temp_dir tmp;
  std::string root;  // the current directory of the run
  std::string lord;  // lord_dir on disk, with trailing '/'
  std::string orph;  // or_dir on disk, with trailing '/'

  explicit world(const std::string& lord_sub = "lord", const std::string& orph_sub = "orphan")
      : root(tmp.path), lord(tmp.path + "/" + lord_sub + "/"), orph(tmp.path + "/" + orph_sub + "/") {
    testw::make_dir(lord);
    testw::make_dir(orph);
  }

  // ORPHAN.CFG in the current directory and in both folders; the record
  // names the folders as cfg_lord / cfg_orph (default: as on disk).
  void config(int16_t day, int16_t firstrun, std::string cfg_lord = "", std::string cfg_orph = "") {
    if (cfg_lord.empty()) cfg_lord = lord;
    if (cfg_orph.empty()) cfg_orph = orph;
    const std::string img = testw::config_image(cfg_lord, cfg_orph, day, firstrun);
    testw::write_file(root + "/ORPHAN.CFG", img);
    testw::write_file(lord + "ORPHAN.CFG", img);
    testw::write_file(orph + "ORPHAN.CFG", img);
  }
  // A night that is due: the last night ran on another day of the month.
  void due_config() { config(static_cast<int16_t>(testw::today_day() % 31 + 1), 1); }

  void players(const std::vector<std::string>& recs) { testw::write_file(lord + "PLAYER.DAT", join(recs)); }
  void accounts(const std::vector<std::string>& accts) {
    testw::write_file(orph + "VELMAR.USR", join(accts));
  }
  void total(int16_t kids) { testw::write_file(orph + "ORPHAN.DAT", i16_image(kids)); }

  testw::run_result run(const std::vector<std::string>& args = {}) const {
    return testw::run_program(KIDSWEEP_BIN, args, root);
  }

  std::string file(const std::string& rel) const { return testw::read_file(root + "/" + rel); }
  bool has(const std::string& rel) const { return testw::file_exists(root + "/" + rel); }

  // Every file below the current directory: relative path -> bytes.
  std::map<std::string, std::string> snapshot() const { return tree_snapshot(root); }
  // Relative paths of the lock files (names ending in X after a dot-part).
  std::vector<std::string> lock_files() const {
    std::vector<std::string> v;
    for (const auto& [rel, bytes] : snapshot()) {
      std::string ext = std::filesystem::path(rel).extension().string();
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (ext == ".DAX" || ext == ".USX" || ext == ".CFX") v.push_back(rel);
    }
    return v;
  }
};

// A lock held by a live rival: the file holds a counter that the rival
// rewrites every 200 ms (a holder at work), so that it never stands
// unchanged for the three seconds after which a lock counts as left
// behind. Deleted at release().
class live_lock {
 public:
  explicit live_lock(std::string path) : path_(std::move(path)) {
    testw::write_file(path_, "rival 0");
    refresher_ = std::thread([this] {
      std::unique_lock<std::mutex> g(m_);
      for (int i = 1; !cv_.wait_for(g, std::chrono::milliseconds(200), [this] { return stop_; }); ++i)
        testw::write_file(path_, "rival " + std::to_string(i));
    });
  }
  ~live_lock() { release(); }
  void release() {
    {
      const std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
      stop_ = true;
    }
    cv_.notify_all();
    refresher_.join();
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread refresher_;
};

// Waits until the file exists (the night has reached the point that makes
// it); false after a minute.
inline bool wait_for_file(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  while (!testw::file_exists(path)) {
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace nw
