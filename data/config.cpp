/*
 * Moves the configuration record between its 357-byte disk image and configrec, and builds the
 * file names that hang off its two folder fields. Loading goes through read_config_image, then
 * decode_config, and a failed open is sorted further by what lies under the name. Saving takes the
 * opposite path: image_of encodes the record and write_config_image puts it at the start of a file
 * the caller has already opened. Nothing is kept between calls, so the caller holds the record and
 * decides what each load state means.
 */
#include "data/config.h"

#include <errno.h>

#include "platform/drive.h"
#include "platform/oserror.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/base/bytes.h"
#include "platform/base/record.h"
#include "platform/file.h"

namespace orph {

cfg_read read_config_image(std::string_view fn, cfg_image& img, size_t& got) {
  // Cleared first, so a failed open or read reports 0 bytes whatever the caller's variable held.
  got = 0;
  auto f = pf::open_file(fn, pf::open_mode::read);
  if (!f) return cfg_read::missing;
  const int64_t n = f->read_at(0, img.data(), img.size());
  if (n < 0) return cfg_read::failed;
  got = static_cast<size_t>(n);
  return cfg_read::read;
}

cfg_load load_config(std::string_view dos_name) {
  // Zeroed because a short file fills only its own bytes: with 100 bytes on disk, bytes 100 to 356
  // decode as zeros.
  cfg_image img{};
  size_t got = 0;
  errno = 0;
  const cfg_read r = read_config_image(dos_name, img, got);
  // Taken before pf::kind_of below, whose own system calls could overwrite errno. EIO stands in
  // when the failure left errno at 0, so a failed load never carries error 0.
  const int error = errno != 0 ? errno : EIO;
  cfg_load load{cfg_state::record, decode_config(img.data()), 0, got, r != cfg_read::missing};
  if (r == cfg_read::read) {
    if (got == 0) load.state = cfg_state::empty;
    return load;
  }
  load.error = error;
  if (r == cfg_read::failed) {
    load.state = cfg_state::unreadable;
    return load;
  }
  // The open failed: what lies under the name tells a file that is not
  // there from one that may not be read, and both from what is no file.
  switch (pf::kind_of(dos_name)) {
    case pf::name_kind::none:
      load.state = cfg_state::missing;
      break;
    case pf::name_kind::file:
      load.state = cfg_state::unreadable;
      break;
    case pf::name_kind::directory:
      load.state = cfg_state::not_a_file;
      load.error = EISDIR;
      break;
    case pf::name_kind::other:
      load.state = cfg_state::not_a_file;
      break;
  }
  return load;
}

bool write_config_image(const std::optional<pf::file>& f, const cfg_image& img) {
  return f && f->write_at(0, img.data(), img.size());
}

cfg_image image_of(const configrec& c) {
  cfg_image img{};
  encode_config(c, img.data());
  return img;
}

std::string config_copy_name(const cfg_text& dir) { return dir_file(dir, config_name); }

char dir_separator(std::string_view dir) {
  // The length test comes first, so an empty or one-character text is never indexed past its end.
  // "C:" gives a backslash, while "/srv/lord" and plain "lord" give '/'.
  const bool drive = dir.size() >= 2 && dir[1] == ':' &&
                     ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
  return (drive || dir.find('\\') != std::string_view::npos) ? '\\' : '/';
}

std::string with_trailing_separator(std::string_view dir) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back(dir_separator(dir));
  return out;
}

std::string dir_file(std::string_view dir, std::string_view name) {
  return with_trailing_separator(dir).append(name);
}

std::string dir_file(const cfg_text& dir, std::string_view name) {
  return dir_file(text_of(dir), name);
}

namespace {

// ORPHAN.CFG's record, one row per field in the order of the image.
#define CF(m) fld<&configrec::m>(#m, cfg_off::m)
// Encoding and decoding both walk this one table, so a changed row alters what is read and what is
// written alike.
constexpr std::array config_fields{
    CF(day),      CF(firstrun), CF(added),      CF(add_path), CF(lord_dir),
    CF(or_dir),   CF(sysop_name), CF(bbs_name), CF(reserved),
};
#undef CF
static_assert(tiles(config_fields, configrec_size));

}  // namespace

void encode_config(const configrec& c, uint8_t* out) { encode_fields<config_fields>(c, out); }

configrec decode_config(const uint8_t* in) {
  configrec c;
  decode_fields<config_fields>(c, in);
  return c;
}

std::string text_of(const cfg_text& f) { return fixed_text(f); }

std::string unmapped_drive_text(std::string_view dos_dir) {
  const std::string dir = with_trailing_separator(dos_dir);
  const char drive = pf::unmapped_drive(dir);
  // An unmapped drive alone is no complaint: when the folder exists with the drive dropped, the
  // result is empty too.
  if (drive == 0 || pf::kind_of(dir) == pf::name_kind::directory) return std::string();
  return str_printf(
      "the folder %s is on drive %c:, which no ORPH_DRIVE_%c maps to a folder here (%s is no "
      "folder): set ORPH_DRIVE_%c in the program's environment",
      shown_text(dir).c_str(), drive, drive, shown_text(pf::full_path(dir)).c_str(), drive);
}

std::string unmapped_drive_text(const configrec& c) {
  // Stops at the first folder with a complaint, so when both have one only lord_dir is named.
  for (const cfg_text* field : {&c.lord_dir, &c.or_dir})
    if (std::string text = unmapped_drive_text(text_of(*field)); !text.empty()) return text;
  return std::string();
}

void set_text(cfg_text& f, std::string_view s) { set_fixed_text(f, s); }

configrec default_config() {
  configrec c;
  set_text(c.lord_dir, "C:\\LORD\\");
  set_text(c.or_dir, "C:\\LORD\\ORPHAN\\");
  set_text(c.sysop_name, "Your Name Here");
  set_text(c.bbs_name, "Your BBS Name Here");
  return c;
}

}  // namespace orph
