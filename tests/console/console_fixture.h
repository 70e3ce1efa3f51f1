// A console with every device replaced: standard output, standard error
// and the direct screen are captured, keys come from a queue.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/color.h"
#include "console/envdetect.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/screen.h"
#include "platform/test_hooks.h"

struct console_test : ::testing::Test {
  std::string out;                 // everything written to standard output
  std::vector<std::string> chunks; // one entry per non-empty flush
  std::string err;
  std::string tty;
  std::deque<int> keys;            // the keys still to come
  std::vector<int> waits;          // the timeout of every key read
  int key_at_end = pf::key_eof;    // what a read gets when the queue is empty

  void SetUp() override {
    pf::set_out_sink([this](std::string_view b) {
      if (b.empty()) return;
      out.append(b);
      chunks.emplace_back(b);
    });
    pf::set_err_sink([this](std::string_view b) { err.append(b); });
    pf::set_tty_sink([this](std::string_view b) { tty.append(b); });
    pf::set_key_source([this](int timeout_ms) {
      waits.push_back(timeout_ms);
      if (keys.empty()) return key_at_end;
      int k = keys.front();
      keys.pop_front();
      return k;
    });
    orph::color_out.program_variant = orph::variant::sweep;
    orph::color_out.lines = 1;
    orph::color_out.change_color = 0;
    orph::color_out.action_handler = nullptr;
    orph::color_out.pause_may_wait = nullptr;
    orph::set_screen_style({});
    orph::os_found.t_os = 0;
  }

  void TearDown() override {
    pf::set_out_sink({});
    pf::set_err_sink({});
    pf::set_tty_sink({});
    pf::set_key_source({});
    pf::set_tty_cursor_answer({});
    orph::color_out.action_handler = nullptr;
    orph::color_out.pause_may_wait = nullptr;
    orph::set_screen_style({});
    orph::color_out.program_variant = orph::variant::sweep;
  }

  // Queues the bytes of s as keys, 0..255 each.
  void type(std::string_view s) {
    for (unsigned char c : s) keys.push_back(c);
  }
  // Queues a key without a character of its own: 0, then the scan code.
  void type_scan(char scan) {
    keys.push_back(0);
    keys.push_back(static_cast<unsigned char>(scan));
  }
};
