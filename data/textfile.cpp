#include "data/textfile.h"

#include <cstdint>
#include <string>

#include "platform/base/format.h"
#include "data/config.h"
#include "platform/file.h"

namespace orph {

void (*log_status_hook)() = nullptr;

namespace {

constexpr uint8_t ctrl_z = 0x1A;

// Appends text to fn, creating it when missing. A final Ctrl-Z is replaced
// by the text; otherwise the text goes out as one append-mode write, which
// the system places at the end even when another program appends at the
// same moment. Failures are silent.
void append_text(std::string_view fn, std::string_view text) {
  if (auto f = pf::open_file(fn, pf::open_mode::read_write)) {
    int64_t len = f->length();
    if (len > 0 && len <= static_cast<int64_t>(UINT32_MAX)) {
      uint32_t last_at = static_cast<uint32_t>(len - 1);
      uint8_t last = 0;
      if (f->read_at(last_at, &last, 1) == 1 && last == ctrl_z) {
        f->write_at(last_at, text.data(), text.size());
        return;
      }
    }
  }
  if (auto f = pf::open_file(fn, pf::open_mode::append)) f->append(text.data(), text.size());
}

// Writes a dated entry, after the header when the log does not exist yet;
// all in one write.
void write_log(const std::string& path, std::string_view s) {
  std::string text;
  if (!exist(path)) {
    text += log_header_line1();
    text += "\r\n";
    text += log_header_line2();
    text += "\r\n";
  }
  text += log_prefix(pf::today());
  text += s;
  text += "\r\n";
  append_text(path, text);
}

}  // namespace

void add_line(std::string_view fn, std::string_view s) {
  std::string line(s);
  line += "\r\n";
  append_text(fn, line);
}

void add_lines(std::string_view fn, std::string_view joined_lines_with_crlf) {
  append_text(fn, joined_lines_with_crlf);
}

int16_t exist(std::string_view s) { return pf::find_first(s) ? 1 : 0; }

std::string log_prefix(const pf::dos_date& d) {
  int yy = d.year % 100;
  if (yy < 0) yy += 100;
  return str_printf("%02d/%02d/%02d : ", d.month, d.day, yy);
}

std::string_view log_header_line1() { return "  Date   :  What"; }

std::string_view log_header_line2() {
  return "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
}

void log(std::string_view s) {
  if (log_status_hook) log_status_hook();
  write_log(dir_file(config.or_dir, "ORPHAN.LOG"), s);
}

void err_log(std::string_view s) { write_log(dir_file(config.or_dir, "ORPHAN.ERR"), s); }

}  // namespace orph
