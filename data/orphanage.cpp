/*
 * Converts queue records and the orphanage's total to and from their file images through two field
 * tables, and keeps the total at offset 0. Reading and writing the total are separate calls, so a
 * caller that updates it must keep other writers out between them.
 */
#include "data/orphanage.h"

#include <errno.h>

#include <array>

#include "platform/base/record.h"

namespace orph {

namespace {

// The queue's record and the total's, one row per field in the order of
// the image.
constexpr std::array tk_fields{
    fld<&tkrec::unum>("unum", tk_off::unum),
    fld<&tkrec::kids>("kids", tk_off::kids),
    fld<&tkrec::number>("number", tk_off::number),
};
static_assert(tiles(tk_fields, tkrec_size));
constexpr std::array orphan_fields{fld<&orphanrec::kids>("kids", 0)};
static_assert(tiles(orphan_fields, orphanrec_size));

}  // namespace

bool read_total(const pf::file& f, int16_t& kids) {
  // Zeroed because a short read is no failure here: bytes the file lacks keep these zeros.
  uint8_t buf[orphanrec_size] = {};
  if (f.read_at(0, buf, sizeof buf) < 0) return false;
  orphanrec o;
  decode_fields<orphan_fields>(o, buf);
  kids = o.kids;
  return true;
}

bool write_total(const pf::file& f, int16_t kids) {
  uint8_t buf[orphanrec_size];
  encode_fields<orphan_fields>(orphanrec{kids}, buf);
  return f.write_at(0, buf, sizeof buf);
}

void encode_tk(const tkrec& t, uint8_t* out) { encode_fields<tk_fields>(t, out); }

tkrec decode_tk(const uint8_t* in) {
  tkrec t;
  decode_fields<tk_fields>(t, in);
  return t;
}

std::optional<int16_t> total_on_disk(const std::string& path) {
  int16_t kids = 0;
  auto f = pf::open_file(path, pf::open_mode::read);
  // Only a missing file counts as 0; another open failure gives nullopt, so an unreadable total is
  // not taken for an empty orphanage.
  if (!f) return errno == ENOENT ? std::optional<int16_t>(0) : std::nullopt;
  if (!read_total(*f, kids)) return std::nullopt;
  return kids;
}

}  // namespace orph
