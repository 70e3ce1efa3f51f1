// The night's queue (TAKE_KID.DAT), its transfer into PLAYER.DAT and the
// orphanage total (ORPHAN.DAT), on a small world in a temporary directory.
#include "nightly/transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "nightly/night.h"
#include "platform/output.h"
#include "night_world.h"
#include "support/world.h"

namespace {

using orph::lord_user_size;

std::string le16(int v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The queue record's layout, written out independently of the codec, and
// the codec's own offsets, which must agree with it.
TEST(TkrecCodec, FieldsAtTheirOffsets) {
  const struct {
    const char* name;
    size_t off, named;
    int16_t orph::tkrec::*field;
  } fields[] = {{"unum", 0, orph::tk_off::unum, &orph::tkrec::unum},
                {"kids", 2, orph::tk_off::kids, &orph::tkrec::kids},
                {"number", 4, orph::tk_off::number, &orph::tkrec::number}};
  const std::string img = le16(0x8001) + le16(0x7FFE) + le16(0xFFFF);
  ASSERT_EQ(img.size(), orph::tkrec_size);
  const orph::tkrec t = orph::decode_tk(testw::bytes_of(img));
  for (const auto& f : fields) {
    EXPECT_EQ(f.named, f.off) << f.name;
    EXPECT_EQ(static_cast<uint16_t>(t.*f.field),
              orph::get_u16(testw::bytes_of(img) + f.off)) << f.name;
  }
  std::string out(orph::tkrec_size, '\0');
  orph::encode_tk(t, reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(out, img);
}

// Five players, Alice..Eve in records 0..4, in LORD's directory; the
// orphanage's files in a directory of their own.
class TransferTest : public ::testing::Test {
 protected:
  testw::temp_dir root;
  std::string lord = root / "lord";
  std::string orph_dir = root / "orphan";
  std::string players = lord + "/PLAYER.DAT";
  std::string queue = orph_dir + "/TAKE_KID.DAT";
  std::string total = orph_dir + "/ORPHAN.DAT";
  std::string screen;
  orph::night_run run;

  void SetUp() override {
    testw::make_dir(lord);
    testw::make_dir(orph_dir);
    orph::configrec c;
    orph::set_text(c.lord_dir, lord + "/");
    orph::set_text(c.or_dir, orph_dir + "/");
    orph::set_config(run, c);
    pf::set_out_sink([this](std::string_view s) { screen.append(s); });
    write_players({5, 0, 2, 0, 7});
  }
  void TearDown() override {
    pf::set_out_sink({});
    EXPECT_EQ(orph::locks_held(), 0);
    for (const auto& d : {lord, orph_dir})
      for (const auto& name : testw::list_dir(d)) EXPECT_NE(name.back(), 'X') << name;
  }

  void write_players(const std::vector<int16_t>& kids) {
    const char* names[] = {"Alice", "Bob", "Carol", "Dave", "Eve"};
    std::string file;
    for (size_t i = 0; i < kids.size(); ++i)
      file += testw::player_image({names[i % 5], "Real", 1, kids[i], -1});
    testw::write_file(players, file);
  }
  int kids_of(int rec) {
    const std::string file = testw::read_file(players);
    return orph::get_i16(reinterpret_cast<const uint8_t*>(file.data()) + rec * lord_user_size +
                         orph::lu_off::kids);
  }
  // Queues removals as the examination does: a fresh queue, then one record
  // per removal at the running index.
  void queue_removals(const std::vector<std::pair<int16_t, int16_t>>& removals) {
    orph::start_queue(run);
    int16_t who = 0;
    for (const auto& [unum, howmany] : removals)
      ASSERT_TRUE(orph::queue_removal(run, who++, {unum, howmany, 0}));
  }
  std::vector<std::string> took_lines() {
    std::vector<std::string> out;
    for (const auto& line : testw::crlf_lines(testw::read_file(orph_dir + "/ORPHAN.LOG")))
      if (line.find("Took ") != std::string::npos) out.push_back(line);
    return out;
  }
};

TEST_F(TransferTest, TwoRemovalsLowerPlayersAndRaiseTheTotal) {
  testw::write_file(total, le16(10));
  const std::string before = testw::read_file(players);
  queue_removals({{0, 1}, {4, 3}});
  // Each record: unum, kids, and a third field of 0 (queued).
  EXPECT_EQ(testw::read_file(queue), le16(0) + le16(1) + le16(0) + le16(4) + le16(3) + le16(0));

  orph::take_kids(run);
  // Applied and mailed (4), the kids fields holding what stayed in the
  // orphanage; each player has the letter.
  EXPECT_EQ(testw::read_file(queue), le16(0) + le16(1) + le16(4) + le16(4) + le16(3) + le16(4));
  EXPECT_EQ(testw::read_file(lord + "/MAIL0.DAT"), nw::mail(5, 1));
  EXPECT_EQ(testw::read_file(lord + "/MAIL4.DAT"), nw::mail(7, 3));
  EXPECT_EQ(kids_of(0), 4);
  EXPECT_EQ(kids_of(4), 4);
  EXPECT_EQ(testw::read_file(total), le16(14));
  EXPECT_EQ(run.total, std::optional<int16_t>(14));
  EXPECT_EQ(run.newkids, 4);
  const std::string p = testw::log_prefix();
  EXPECT_EQ(took_lines(),
            (std::vector<std::string>{p + "Took 1 kids from Alice", p + "Took 3 kids from Eve"}));
  EXPECT_NE(screen.find("Took 3 kids from Eve"), std::string::npos);

  // Nothing else in PLAYER.DAT changed.
  std::string expected = before;
  auto* e = reinterpret_cast<uint8_t*>(expected.data());
  orph::put_i16(e + orph::lu_off::kids, 4);
  orph::put_i16(e + 4 * lord_user_size + orph::lu_off::kids, 4);
  EXPECT_EQ(testw::read_file(players), expected);
}

// The stored total as ORPHAN.DAT holds it before and after one transfer of
// 3 children: missing (created with 0), empty (0, then two bytes), longer
// than two bytes (the tail stays), near the top (stops at 32767, the two
// children it cannot take stay with the player), full (all three stay).
TEST_F(TransferTest, TotalFileForms) {
  const struct {
    const char* what;
    bool exists;
    std::string before;
    std::string after_read;
    std::string after_transfer;
    int moved;
  } cases[] = {
      {"missing", false, "", le16(0), le16(3), 3},
      {"empty", true, "", "", le16(3), 3},
      {"longer", true, le16(10) + "\xAA\xBB", le16(10) + "\xAA\xBB", le16(13) + "\xAA\xBB", 3},
      {"near the top", true, le16(32766), le16(32766), le16(32767), 1},
      {"full", true, le16(32767), le16(32767), le16(32767), 0},
  };
  for (const auto& c : cases) {
    std::remove(total.c_str());
    if (c.exists) testw::write_file(total, c.before);
    write_players({5, 0, 2, 0, 7});
    run.newkids = 0;

    orph::read_kids(run);
    EXPECT_EQ(testw::read_file(total), c.after_read) << c.what;
    queue_removals({{4, 3}});
    orph::take_kids(run);
    EXPECT_EQ(testw::read_file(total), c.after_transfer) << c.what;
    EXPECT_EQ(run.newkids, c.moved) << c.what;
    EXPECT_EQ(kids_of(4), 7 - c.moved) << c.what;
  }
}

// The total is its first two bytes (signed); the rest of a longer file
// stays as it is.
TEST_F(TransferTest, AddKidsWritesOnlyTheFirstTwoBytesOfALongerFile) {
  testw::write_file(total, "\xFE\xFF\x03");
  EXPECT_EQ(orph::add_kids(run, 1), 1);
  EXPECT_EQ(testw::read_file(total), "\xFF\xFF\x03");
  EXPECT_EQ(run.total, std::optional<int16_t>(-1));

  testw::write_file(total, "\x01\x02\x03");
  EXPECT_EQ(orph::add_kids(run, 3), 3);
  EXPECT_EQ(testw::read_file(total), "\x04\x02\x03");
}

// No queue (nothing unfit tonight) and an empty queue apply nothing; the
// total is still loaded.
TEST_F(TransferTest, NothingQueuedAppliesNothing) {
  testw::write_file(total, le16(21));
  const std::string before = testw::read_file(players);

  orph::start_queue(run);
  orph::take_kids(run);
  EXPECT_NE(screen.find("Nothing to Process"), std::string::npos);
  EXPECT_EQ(run.total, std::optional<int16_t>(21));

  screen.clear();
  testw::write_file(queue, "");
  orph::take_kids(run);
  EXPECT_EQ(screen.find("Nothing to Process"), std::string::npos);

  EXPECT_EQ(run.total, std::optional<int16_t>(21));
  EXPECT_EQ(run.newkids, 0);
  EXPECT_EQ(testw::read_file(total), le16(21));
  EXPECT_EQ(testw::read_file(players), before);
  EXPECT_TRUE(took_lines().empty());
}

// A player with fewer children than queued loses what he has, never going
// below 0; the total and the log grow by what was taken.
TEST_F(TransferTest, NeverTakesMoreThanThePlayerHas) {
  testw::write_file(total, le16(10));
  write_players({2, 0, -3, 0, 7});
  queue_removals({{0, 5}, {1, 4}, {2, 1}});
  orph::take_kids(run);
  EXPECT_EQ(kids_of(0), 0);
  EXPECT_EQ(kids_of(1), 0);
  EXPECT_EQ(kids_of(2), -3);
  EXPECT_EQ(testw::read_file(total), le16(12));
  EXPECT_EQ(run.newkids, 2);
  EXPECT_EQ(took_lines(), std::vector<std::string>{testw::log_prefix() + "Took 2 kids from Alice"});
}

// Queue records that name no player record or no children are skipped;
// a trailing partial queue record is not applied. The valid one in the
// middle still is.
TEST_F(TransferTest, InvalidQueueRecordsAreSkipped) {
  testw::write_file(total, le16(0));
  const std::string before = testw::read_file(players);
  auto rec = [](int unum, int kids) { return le16(unum) + le16(kids) + le16(0); };
  testw::write_file(queue, rec(-1, 2) + rec(5, 2) + rec(32767, 2) + rec(0, 0) + rec(0, -4) +
                               rec(4, 1) + rec(0, 1).substr(0, 5));
  orph::take_kids(run);

  std::string expected = before;
  orph::put_i16(reinterpret_cast<uint8_t*>(expected.data()) + 4 * lord_user_size + orph::lu_off::kids,
                6);
  EXPECT_EQ(testw::read_file(players), expected);
  EXPECT_EQ(testw::read_file(total), le16(1));
  EXPECT_EQ(run.newkids, 1);
  EXPECT_EQ(took_lines().size(), 1u);
}

// A queue left behind by a night that stopped early is never applied: the
// next night starts its own queue. With nothing queued that night the
// transfer finds no queue at all.
TEST_F(TransferTest, LeftoverQueueIsNeverApplied) {
  testw::write_file(total, le16(0));
  auto rec = [](int unum, int kids) { return le16(unum) + le16(kids) + le16(0); };
  const std::string leftover = rec(0, 1) + rec(2, 1) + rec(4, 1);

  testw::write_file(queue, leftover);
  queue_removals({{4, 2}});
  EXPECT_EQ(testw::read_file(queue), rec(4, 2));
  orph::take_kids(run);
  EXPECT_EQ(kids_of(0), 5);
  EXPECT_EQ(kids_of(2), 2);
  EXPECT_EQ(kids_of(4), 5);
  EXPECT_EQ(testw::read_file(total), le16(2));

  testw::write_file(queue, leftover);
  orph::start_queue(run);
  EXPECT_FALSE(testw::file_exists(queue));
  screen.clear();
  orph::take_kids(run);
  EXPECT_NE(screen.find("Nothing to Process"), std::string::npos);
  EXPECT_EQ(kids_of(0), 5);
  EXPECT_EQ(testw::read_file(total), le16(2));
}

// A queued removal is written at who * 6, its third field 0, creating the
// night's queue; a negative index writes nothing.
TEST_F(TransferTest, QueuedRemovalLandsAtItsIndex) {
  orph::start_queue(run);
  EXPECT_FALSE(orph::queue_removal(run, -1, {3, 2, 9}));
  EXPECT_FALSE(testw::file_exists(queue));

  EXPECT_TRUE(orph::queue_removal(run, 1, {3, 2, 9}));
  EXPECT_EQ(testw::read_file(queue), std::string(6, '\0') + le16(3) + le16(2) + le16(0));
}

}  // namespace
