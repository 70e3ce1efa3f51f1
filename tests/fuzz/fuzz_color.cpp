// The color-code writer over arbitrary names, in both programs' variants.
// Input: one byte selecting the variant, then the text. What reaches the
// screen is the text up to its first NUL with every backtick pair taken
// out, and in their place the color's escape sequence, or (nightly only)
// the action; nothing else is added, dropped or reordered.
#include <string>
#include <vector>

#include "console/color.h"
#include "platform/output.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orph;

namespace {

std::string screen;
std::vector<int> actions;

// The action's mark goes after what the writer queued before it.
void record_action(int16_t n) {
  pf::out_flush();
  actions.push_back(n);
  screen += "<A" + std::to_string(n) + ">";
}

// The writer's expected output, worked out from its code tables alone.
std::string expected(std::string_view text, bool nightly, std::vector<int>& acts) {
  static const std::string colors = "1234567890!@#$%";
  static const int numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 12, 13, 14, 15};
  static const std::string letters = "ngecpf";
  std::string out;
  bool armed = false;
  for (char c : text) {
    if (c == '\0') break;
    if (armed) {
      armed = false;
      const size_t ci = colors.find(c);
      if (ci != std::string::npos) {
        out += color_sequence(numbers[ci]);
        continue;
      }
      const size_t ai = letters.find(c);
      if (ai != std::string::npos && nightly) {
        acts.push_back(static_cast<int>(ai) + 1);
        out += "<A" + std::to_string(ai + 1) + ">";
      }
      continue;
    }
    if (c == '`')
      armed = true;
    else
      out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_console();
  pf::set_out_sink([](std::string_view b) { screen.append(b); });
  color_out.action_handler = record_action;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool nightly = (data[0] & 1) == 0;
  color_out.program_variant = nightly ? variant::sweep : variant::setup;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  screen.clear();
  actions.clear();
  color_out.change_color = 0;
  outstr(text);
  pf::out_flush();
  std::vector<int> want_actions;
  const std::string want = expected(text, nightly, want_actions);
  FZ_CHECK(screen == want, "the screen is not the text with its codes applied");
  FZ_CHECK(actions == want_actions, "actions differ");
  // A text ending in a lone backtick leaves the writer armed for the next.
  color_out.change_color = 0;
  return 0;
}
