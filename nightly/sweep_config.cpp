#include "nightly/sweep_config.h"

#include <string>

#include "console/color.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/textfile.h"
#include "platform/file.h"

namespace orph {

void find_config() {
  cfg_image img{};
  size_t got = 0;
  if (read_config_image(config_name, img, got)) {
    config = decode_config(img.data());
    return;
  }
  const std::string msg = std::string("Config File Not Found!   (") + config_name + ")";
  err_log(msg);
  pl(msg);
  stop_program(1);
}

// Each copy is written only when it exists already. The current
// directory's file, which the night's gate was read from, is written too
// when it is neither copy, so that the gate holds there for the rest of the
// day whatever the directories say.
void save_config() {
  const cfg_image img = image_of(config);
  const std::string or_copy = config_copy_name(config.or_dir);
  const std::string lord_copy = config_copy_name(config.lord_dir);
  bool saved = false;
  saved |= write_config_image(pf::open_file(or_copy, pf::open_mode::write), img);
  saved |= write_config_image(pf::open_file(lord_copy, pf::open_mode::write), img);
  if (exist(config_name) && !pf::same_file(config_name, or_copy) &&
      !pf::same_file(config_name, lord_copy))
    saved |= write_config_image(pf::open_file(config_name, pf::open_mode::write), img);
  if (!saved) err_log("Unable to Save ORPHAN.CFG!");
}

}  // namespace orph
