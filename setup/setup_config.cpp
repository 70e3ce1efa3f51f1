#include "setup/setup_config.h"

#include <string>

#include "console/color.h"
#include "data/config.h"
#include "data/textfile.h"
#include "platform/base/bytes.h"
#include "platform/file.h"

namespace orph {

void find_config() {
  cfg_image img{};
  size_t got = 0;
  if (read_config_image(config_name, img, got)) {
    config = decode_config(img.data());
    return;
  }
  outstr(std::string("Config File Not Found! Creating.... (") + config_name + ")");
  pf::open_file(config_name, pf::open_mode::create_rw);
  pl(" Finished!! ");
  config = default_config();
}

// The or_dir copy is written only when it exists, the lord_dir copy is
// created when missing. The night's gate (day, firstrun) is taken from the
// loaded file as it is on disk now, so that a setup session left open
// across a night does not undo the night's work.
void save_config() {
  cfg_image now{};
  size_t got = 0;
  if (read_config_image(config_name, now, got) && got >= cfg_off::added) {
    config.day = get_i16(now.data() + cfg_off::day);
    config.firstrun = get_i16(now.data() + cfg_off::firstrun);
  }
  const cfg_image img = image_of(config);
  write_config_image(pf::open_file(config_copy_name(config.or_dir), pf::open_mode::write), img);
  const std::string lord_copy = config_copy_name(config.lord_dir);
  write_config_image(pf::open_file(lord_copy, exist(lord_copy) ? pf::open_mode::write
                                                               : pf::open_mode::create_rw),
                     img);
}

}  // namespace orph
