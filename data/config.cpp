#include "data/config.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/color.h"
#include "data/bytes.h"
#include "data/lock.h"
#include "data/textfile.h"
#include "platform/file.h"

namespace orph {

configrec config;

namespace {

using cfg_image = std::array<uint8_t, configrec_size>;

void put_text(uint8_t* out, size_t off, const cfg_text& f) {
  std::memcpy(out + off, f.data(), f.size());
}

void get_text(const uint8_t* in, size_t off, cfg_text& f) {
  std::memcpy(f.data(), in + off, f.size());
}

// Reads up to configrec_size bytes of fn into img (the rest left as it
// is); false when fn cannot be opened. Returns the byte count in got.
bool read_image(std::string_view fn, cfg_image& img, size_t& got) {
  got = 0;
  auto f = pf::open_file(fn, pf::open_mode::read);
  if (!f) return false;
  while (got < img.size()) {
    size_t n = f->read_at(static_cast<uint32_t>(got), img.data() + got, img.size() - got);
    if (n == 0) break;
    got += n;
  }
  return true;
}

// Writes the record at offset 0 of an already opened copy; the rest of a
// longer file is left as it was.
bool write_image(const std::optional<pf::file>& f, const cfg_image& img) {
  return f && f->write_at(0, img.data(), img.size());
}

cfg_image image_of(const configrec& c) {
  cfg_image img{};
  encode_config(c, img.data());
  return img;
}

std::string copy_name(const cfg_text& dir) { return text_of(dir) + config_name; }

// Nightly: each copy is written only when it exists already. The current
// directory's file, which the night's gate was read from, is written too
// when it is neither copy, so that the gate holds there for the rest of
// the day whatever the directories say.
void save_sweep() {
  const cfg_image img = image_of(config);
  const std::string or_copy = copy_name(config.or_dir);
  const std::string lord_copy = copy_name(config.lord_dir);
  bool saved = false;
  saved |= write_image(pf::open_file(or_copy, pf::open_mode::write), img);
  saved |= write_image(pf::open_file(lord_copy, pf::open_mode::write), img);
  if (exist(config_name) && !pf::same_file(config_name, or_copy) &&
      !pf::same_file(config_name, lord_copy))
    saved |= write_image(pf::open_file(config_name, pf::open_mode::write), img);
  if (!saved) err_log("Unable to Save ORPHAN.CFG!");
}

// Setup: the or_dir copy is written only when it exists, the lord_dir copy
// is created when missing. The night's gate (day, firstrun) is taken from
// the loaded file as it is on disk now, so that a setup session left open
// across a night does not undo the night's work.
void save_setup() {
  cfg_image now{};
  size_t got = 0;
  if (read_image(config_name, now, got) && got >= cfg_off::added) {
    config.day = get_i16(now.data() + cfg_off::day);
    config.firstrun = get_i16(now.data() + cfg_off::firstrun);
  }
  const cfg_image img = image_of(config);
  write_image(pf::open_file(copy_name(config.or_dir), pf::open_mode::write), img);
  const std::string lord_copy = copy_name(config.lord_dir);
  write_image(pf::open_file(lord_copy, exist(lord_copy) ? pf::open_mode::write
                                                        : pf::open_mode::create_rw),
              img);
}

}  // namespace

void encode_config(const configrec& c, uint8_t* out) {
  put_i16(out + cfg_off::day, c.day);
  put_i16(out + cfg_off::firstrun, c.firstrun);
  put_i16(out + cfg_off::added, c.added);
  put_i16(out + cfg_off::add_path, c.add_path);
  put_text(out, cfg_off::lord_dir, c.lord_dir);
  put_text(out, cfg_off::or_dir, c.or_dir);
  put_text(out, cfg_off::sysop_name, c.sysop_name);
  put_text(out, cfg_off::bbs_name, c.bbs_name);
  std::memcpy(out + cfg_off::reserved, c.reserved.data(), c.reserved.size());
}

configrec decode_config(const uint8_t* in) {
  configrec c;
  c.day = get_i16(in + cfg_off::day);
  c.firstrun = get_i16(in + cfg_off::firstrun);
  c.added = get_i16(in + cfg_off::added);
  c.add_path = get_i16(in + cfg_off::add_path);
  get_text(in, cfg_off::lord_dir, c.lord_dir);
  get_text(in, cfg_off::or_dir, c.or_dir);
  get_text(in, cfg_off::sysop_name, c.sysop_name);
  get_text(in, cfg_off::bbs_name, c.bbs_name);
  std::memcpy(c.reserved.data(), in + cfg_off::reserved, c.reserved.size());
  return c;
}

std::string text_of(const cfg_text& f) {
  const size_t max = f.size() - 1;
  size_t n = 0;
  while (n < max && f[n] != '\0') ++n;
  return std::string(f.data(), n);
}

void set_text(cfg_text& f, std::string_view s) {
  size_t n = std::min(s.size(), f.size() - 1);
  size_t nul = s.substr(0, n).find('\0');
  if (nul != std::string_view::npos) n = nul;
  std::copy_n(s.data(), n, f.data());
  f[n] = '\0';
}

configrec default_config() {
  configrec c;
  set_text(c.lord_dir, "C:\\LORD\\");
  set_text(c.or_dir, "C:\\LORD\\ORPHAN\\");
  set_text(c.sysop_name, "Your Name Here");
  set_text(c.bbs_name, "Your BBS Name Here");
  return c;
}

void find_config() {
  cfg_image img{};
  size_t got = 0;
  if (read_image(config_name, img, got)) {
    config = decode_config(img.data());
    return;
  }
  if (program_variant == variant::sweep) {
    const std::string msg = std::string("Config File Not Found!   (") + config_name + ")";
    err_log(msg);
    pl(msg);
    stop_program(1);
  }
  outstr(std::string("Config File Not Found! Creating.... (") + config_name + ")");
  pf::open_file(config_name, pf::open_mode::create_rw);
  pl(" Finished!! ");
  config = default_config();
}

void save_config() {
  if (program_variant == variant::sweep)
    save_sweep();
  else
    save_setup();
}

}  // namespace orph
