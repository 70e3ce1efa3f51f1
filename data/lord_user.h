// LORD's PLAYER.DAT: 236-byte LORD_USER_REC records, record n at n * 236.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace orph {

constexpr size_t lord_user_size = 236;

// Every field of the record, at its offset. Every byte of the 236 belongs
// to exactly one field, so decode followed by encode gives back the image.
struct LORD_USER_REC {
  int8_t lnames = 0;                   //   0
  std::array<char, 20> names{};        //   1
  int8_t lreal_names = 0;              //  21
  std::array<char, 50> real_names{};   //  22
  int16_t hit_points = 0;              //  72
  int16_t bad = 0;                     //  74
  int16_t rate = 0;                    //  76
  int16_t hit_max = 0;                 //  78
  int16_t weapon_num = 0;              //  80
  int8_t lweapon = 0;                  //  82
  std::array<char, 20> weapon{};       //  83
  int16_t seen_master = 0;             // 103
  int16_t fights_left = 0;             // 105
  int16_t human_left = 0;              // 107
  int32_t gold = 0;                    // 109
  int32_t bank = 0;                    // 113
  int16_t def = 0;                     // 117
  int16_t strength = 0;                // 119
  int16_t charm = 0;                   // 121
  int16_t seen_dragon = 0;             // 123
  int16_t seen_violet = 0;             // 125
  int16_t level = 0;                   // 127
  uint16_t time = 0;                   // 129
  int8_t larm = 0;                     // 131
  std::array<char, 20> arm{};          // 132
  int16_t arm_num = 0;                 // 152
  int8_t dead = 0;                     // 154
  int8_t inn = 0;                      // 155
  int16_t gem = 0;                     // 156
  int32_t exp = 0;                     // 158
  int8_t sex = 0;                      // 162
  int8_t seen_bard = 0;                // 163
  int16_t last_alive_time = 0;         // 164
  int16_t lays = 0;                    // 166
  int16_t why = 0;                     // 168
  uint8_t on_now = 0;                  // 170
  int16_t m_time = 0;                  // 171
  int8_t ltime_on = 0;                 // 173
  std::array<char, 5> time_on{};       // 174
  int8_t mclass = 0;                   // 179
  int16_t extra = 0;                   // 180
  int8_t llove = 0;                    // 182
  std::array<char, 25> love{};         // 183
  int16_t married = 0;                 // 208
  int16_t kids = 0;                    // 210
  int16_t king = 0;                    // 212
  int8_t skillw = 0;                   // 214
  int8_t skillm = 0;                   // 215
  int8_t skillt = 0;                   // 216
  int8_t levelw = 0;                   // 217
  int8_t levelm = 0;                   // 218
  int8_t levelt = 0;                   // 219
  uint8_t inn_random = 0;              // 220
  int16_t married_to = 0;              // 221
  int32_t v1 = 0;                      // 223
  int16_t v2 = 0;                      // 227
  int16_t v3 = 0;                      // 229
  uint8_t v4 = 0;                      // 231
  int8_t v5 = 0;                       // 232
  int8_t new_stat1 = 0;                // 233
  int8_t new_stat2 = 0;                // 234
  int8_t new_stat3 = 0;                // 235
};

namespace lu_off {
constexpr size_t lnames = 0, names = 1, lreal_names = 21, real_names = 22;
constexpr size_t level = 127, married = 208, kids = 210;
}  // namespace lu_off

void encode_warrior(const LORD_USER_REC& w, uint8_t* out /* lord_user_size */);
LORD_USER_REC decode_warrior(const uint8_t* in /* lord_user_size */);

// The texts as the programs show them: the first lnames characters of
// names, the length clamped to 0..20 (real_names: 0..50).
std::string name_of(const LORD_USER_REC& w);
std::string real_name_of(const LORD_USER_REC& w);

extern LORD_USER_REC warrior;

// "%sPLAYER.DAT" with config.lord_dir.
std::string player_file();

// Number of records: the length / 236, a trailing partial record counted.
// -1 when the file cannot be opened.
int32_t record_count_of(int64_t file_length);

// Reads record n of an open PLAYER.DAT into w. The bytes of a trailing
// partial record that the file lacks read as 0. False, with w untouched,
// when not one byte of the record is there or its offset passes 32 bits.
bool read_record(const pf::file& f, uint32_t n, LORD_USER_REC& w);

// Reads record n into warrior under the PLAYER.DAT lock. 0 when read;
// -1 when the file cannot be opened or the record lies wholly past the end.
// Missing bytes of a trailing partial record read as 0.
int16_t get_warrior(int16_t cur_rec_num);

// Writes warrior over record n under the lock; never makes the file longer
// (a trailing partial record is written only as far as the file goes).
// Returns true when the bytes were written.
bool update_warrior(int16_t cur_rec_num);

// The same two without taking the lock, for a caller that holds it.
int16_t read_warrior_locked(int16_t cur_rec_num);
bool write_warrior_locked(int16_t cur_rec_num);

}  // namespace orph
