// ORPHAN.CFG loading by the nightly program, over any file: the record
// loaded is the file's first 357 bytes (zeros past a short file), its
// texts keep to 80 bytes, and the image written back is the one loaded.
#include <cstring>
#include <string>

#include "data/config.h"
#include "nightly/run.h"
#include "nightly/sweep_config.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_console();
  if (::chdir(fz::dir().root.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  fz::write_file(fz::dir().root / "ORPHAN.CFG", in);
  night_run run;
  find_config(run);
  const configrec& config = run.config;

  cfg_image want{};
  std::memcpy(want.data(), data, size < configrec_size ? size : configrec_size);
  const cfg_image got = image_of(config);
  FZ_CHECK(got == want, "the loaded record is not the file's first 357 bytes");
  for (const cfg_text* t : {&config.lord_dir, &config.or_dir, &config.sysop_name, &config.bbs_name})
    FZ_CHECK(text_of(*t).size() <= 80, "a text longer than 80 bytes");
  {
    // The directory, a separator when it lacks one, then the file name.
    const std::string dir = text_of(config.or_dir);
    const std::string copy = config_copy_name(config.or_dir);
    const bool ends_sep = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    const size_t sep = (dir.empty() || ends_sep) ? 0 : 1;
    FZ_CHECK(copy.size() == dir.size() + sep + 10 && copy.compare(0, dir.size(), dir) == 0 &&
                 copy.compare(copy.size() - 10, 10, "ORPHAN.CFG") == 0,
             "copy name is not the directory, a separator and ORPHAN.CFG");
  }

  // Writing the record back over the file keeps every byte past it.
  auto f = pf::open_file("ORPHAN.CFG", pf::open_mode::read_write);
  FZ_CHECK(f.has_value(), "cannot open the file just loaded");
  FZ_CHECK(write_config_image(f, got), "cannot write the record back");
  f.reset();
  const std::string back = fz::read_file(fz::dir().root / "ORPHAN.CFG");
  FZ_CHECK(back.size() == std::max(size, configrec_size), "write-back changed the length");
  FZ_CHECK(back.compare(0, configrec_size, reinterpret_cast<const char*>(got.data()), configrec_size) == 0,
           "write-back is not the loaded record");
  if (size > configrec_size)
    FZ_CHECK(back.compare(configrec_size, std::string::npos, in.substr(configrec_size)) == 0,
             "write-back changed bytes past the record");
  return 0;
}
