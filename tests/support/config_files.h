// A fresh directory made current for each configuration test, with the
// screen captured; the old current directory comes back at the end.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/color.h"
#include "data/config.h"
#include "platform/output.h"
#include "support/world.h"

namespace testw {

struct ConfigFiles : ::testing::Test {
  testw::temp_dir dir;
  std::string old_cwd;
  std::string out;

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    pf::set_out_sink([this](std::string_view b) { out.append(b); });
    orph::color_out.lines = 1;
    orph::color_out.change_color = 0;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    pf::set_out_sink({});
  }
  std::string path(const std::string& name) const { return dir / name; }
  // A record with distinct values in every field.
  orph::configrec sample(const std::string& lord, const std::string& orph_dir) const {
    orph::configrec c;
    c.day = 3;
    c.firstrun = 0;
    c.added = 1;
    c.add_path = 1;
    orph::set_text(c.lord_dir, lord);
    orph::set_text(c.or_dir, orph_dir);
    orph::set_text(c.sysop_name, "Edited Sysop");
    orph::set_text(c.bbs_name, "Edited BBS");
    c.reserved[24] = 0x77;
    return c;
  }
};

inline std::string cfg_bytes(const orph::configrec& c) {
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

}  // namespace testw
