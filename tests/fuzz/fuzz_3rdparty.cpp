// LORD's module list 3RDPARTY.DAT: the slot reader and the removal's
// rewrite, on the real file. Input: one byte choosing the line number the
// sysop types (-1 to 22), then the list's bytes.
//
// The lines are worked out here from the rule (each CR in the first 1024
// bytes ends a line, the next starts two bytes on, at most 20 lines); the
// rewrite must be the list with exactly the dropped lines' bytes taken out
// (lines n and n + 1 and every empty line, each with its CR and an LF
// right after it), every other byte kept in order; a number outside 1..20
// leaves the file as it was.
#include <string>
#include <vector>

#include "console/color.h"
#include "data/config.h"
#include "platform/keyboard.h"
#include "platform/test_hooks.h"
#include "setup/igm.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;

namespace {

std::string typed;
size_t typed_at = 0;

std::vector<list_line> lines_of(std::string_view bytes) {
  std::vector<list_line> out;
  const std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 1024));
  size_t pos = 0;
  while (out.size() < 20 && pos < head.size()) {
    const size_t cr = head.find('\r', pos);
    if (cr == std::string_view::npos) break;
    out.push_back({pos, cr - pos});
    pos = cr + 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_console();
  color_out.program_variant = variant::setup;
  // Keys: the typed number, Enter; past them the end of input.
  pf::set_key_source([](int) { return typed_at < typed.size() ? static_cast<unsigned char>(typed[typed_at++]) : pf::key_eof; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = data[0] % 24 - 1;
  const std::string_view list(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<list_line> want_lines = lines_of(list);
  const std::vector<list_line> got_lines = split_slots(list);
  FZ_CHECK(got_lines.size() == want_lines.size(), "line count");
  for (size_t i = 0; i < got_lines.size(); ++i)
    FZ_CHECK(got_lines[i].start == want_lines[i].start && got_lines[i].len == want_lines[i].len, "line bounds");

  // The bytes the removal drops.
  std::vector<bool> drop(list.size(), false);
  if (n >= 1 && n <= 20) {
    for (size_t i = 0; i < want_lines.size(); ++i) {
      const int number = static_cast<int>(i) + 1;
      const list_line& l = want_lines[i];
      if (!((n <= 19 && (number == n || number == n + 1)) || l.len == 0)) continue;
      for (size_t b = l.start; b <= l.start + l.len; ++b) drop[b] = true;
      const size_t after = l.start + l.len + 1;
      if (after < list.size() && list[after] == '\n') drop[after] = true;
    }
  }
  std::string want;
  for (size_t i = 0; i < list.size(); ++i)
    if (!drop[i]) want += list[i];
  if (n >= 1 && n <= 20)
    FZ_CHECK(rebuild_list(list, got_lines, n) == want, "the rebuilt list is not the list less the dropped lines");

  const fz::scratch& s = fz::dir();
  s.empty();
  fz::write_file(s.root / "3RDPARTY.DAT", list);
  setup_session session;
  session.config = default_config();
  set_text(session.config.lord_dir, s.root.string() + "/");
  typed = std::to_string(n) + "\r";
  typed_at = 0;
  uninstall_igm(session);
  const std::string after = fz::read_file(s.root / "3RDPARTY.DAT");
  if (n >= 1 && n <= 20)
    FZ_CHECK(after == want, "the rewritten file is not the list less the dropped lines");
  else
    FZ_CHECK(after == list, "a number outside 1..20 changed the list");
  FZ_CHECK(!std::filesystem::exists(s.root / "3RDPARTY.$$$"), "the temporary was left");
  return 0;
}
