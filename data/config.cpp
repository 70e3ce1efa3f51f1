#include "data/config.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/bytes.h"
#include "platform/file.h"

namespace orph {

configrec config;

namespace {

void put_text(uint8_t* out, size_t off, const cfg_text& f) {
  std::memcpy(out + off, f.data(), f.size());
}

void get_text(const uint8_t* in, size_t off, cfg_text& f) {
  std::memcpy(f.data(), in + off, f.size());
}

}  // namespace

bool read_config_image(std::string_view fn, cfg_image& img, size_t& got) {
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

}  // namespace orph
