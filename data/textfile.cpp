#include "data/textfile.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/dirindex.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/resolve.h"

namespace orph {

namespace {

constexpr uint8_t ctrl_z = 0x1A;

}  // namespace

// The Ctrl-Z test reads the last byte through the same handle, and only a
// file that ends in the mark leaves append mode for the write over it;
// otherwise the text goes out as one append-mode write, which the system
// places at the end even when another program appends at the same moment.
bool append_to_file(const pf::file& f, std::string_view text) {
  const int64_t len = f.length();
  if (len < 0) return false;
  if (len > static_cast<int64_t>(UINT32_MAX)) {
    errno = EFBIG;
    return false;
  }
  if (len > 0) {
    const uint32_t last_at = static_cast<uint32_t>(len - 1);
    uint8_t last = 0;
    errno = 0;
    if (f.read_at(last_at, &last, 1) != 1) {
      if (errno == 0) errno = EIO;
      return false;
    }
    if (last == ctrl_z) return f.stop_append() && f.write_at(last_at, text.data(), text.size());
  }
  return f.append(text.data(), text.size());
}

bool fill_new_file(pf::file& made, const std::string& native, std::string_view text) {
  if (made.write_at(0, text.data(), text.size())) return true;
  const int err = errno;
  made.close();
  pf::remove_file(native);
  errno = err;
  return false;
}

namespace {

// Writes `created` and text into a file just made here (fill_new_file).
bool fill_new(pf::file& made, const std::string& native, std::string_view text,
              std::string_view created) {
  if (created.empty()) return fill_new_file(made, native, text);
  std::string whole;
  whole.reserve(created.size() + text.size());
  whole.append(created).append(text);
  return fill_new_file(made, native, whole);
}

// Appends text to fn (see append_to_file). Only a missing file is created,
// exclusively, and then `created` goes in front of the text (a log's
// header); a file another program made meanwhile (perhaps ending in
// Ctrl-Z) is opened for appending rather than written blind. Any other
// failure to open the file for reading and writing leaves it as it is: an
// append without the Ctrl-Z test could leave the mark in front of the new
// text. The composed name is opened first (when it opens it is the exact
// spelling, which wins over any other); only when it is not there is the
// name looked up, and a file found in another spelling opened, or, when
// there is none, the composed name created. False, with errno, when the
// text was not written.
//
// A name that is most often new (a letter) is first looked up where the
// folder's listing is kept current by change notifications, which costs no
// look at the folder: when the listing has it in no case, it is created at
// once (made meanwhile by another program, it fails the exclusive create
// and is appended to as above).
bool append_text(std::string_view fn, std::string_view text, std::string_view created = {},
                 bool most_often_new = false) {
  const std::string direct = pf::native_form(fn);
  if (most_often_new) {
    std::string dir, base;
    pf::split_path(direct, dir, base);
    const bool ascii = std::all_of(base.begin(), base.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!base.empty() && ascii && pf::watched_listing(dir)) {
      const auto m = pf::folder_matches(dir, base);
      if (m && m->empty()) {
        if (auto made = pf::open_native(direct, pf::open_mode::create_new))
          return fill_new(*made, direct, text, created);
        if (errno != EEXIST && errno != ENOENT && errno != ENOTDIR) return false;
      }
    }
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto f = pf::open_native(direct, pf::open_mode::read_append)) return append_to_file(*f, text);
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const std::string native = pf::resolve_path(fn);
    if (native.empty()) return false;
    if (native != direct) {
      // Another spelling of the name or of a folder on the way.
      if (auto f = pf::open_native(native, pf::open_mode::read_append)) return append_to_file(*f, text);
      if (errno != ENOENT && errno != ENOTDIR) return false;
    }
    if (auto made = pf::open_native(native, pf::open_mode::create_new))
      return fill_new(*made, native, text, created);
    if (errno != EEXIST) return false;
    // Made by another program since the lookup: appended to at the next try.
  }
  errno = EAGAIN;
  return false;
}

}  // namespace

// The two header lines that begin every log, written when an entry
// creates it.
constexpr std::string_view log_header =
    "  Date   :  What\r\n"
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n";

bool write_log_entry(const std::string& path, std::string_view s) {
  std::string text = log_prefix(pf::today());
  text += s;
  text += "\r\n";
  return append_text(path, text, log_header);
}

bool write_log_entries(const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return true;
  const std::string prefix = log_prefix(pf::today());
  size_t size = 0;
  for (const std::string& l : lines) size += prefix.size() + l.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& l : lines) text.append(prefix).append(l).append("\r\n");
  return append_text(path, text, log_header);
}

bool add_line(std::string_view fn, std::string_view s) {
  std::string line(s);
  line += "\r\n";
  return append_text(fn, line, {}, true);
}

int16_t exist(std::string_view s) { return pf::find_first(s) ? 1 : 0; }

std::string log_prefix(const pf::dos_date& d) {
  int yy = d.year % 100;
  if (yy < 0) yy += 100;
  // "%02d/%02d/%02d : ", the common case without printf.
  if (d.month >= 0 && d.month <= 99 && d.day >= 0 && d.day <= 99) {
    const int part[3] = {d.month, d.day, yy};
    std::string out = "00/00/00 : ";
    for (size_t i = 0; i < 3; ++i) {
      out[i * 3] = static_cast<char>('0' + part[i] / 10);
      out[i * 3 + 1] = static_cast<char>('0' + part[i] % 10);
    }
    return out;
  }
  return str_printf("%02d/%02d/%02d : ", d.month, d.day, yy);
}


}  // namespace orph
