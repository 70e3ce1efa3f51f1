// A block of letters to the mail files of one folder, with at most one
// reading of the folder where no change notification keeps its listing.
#include "data/letters.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <utility>

#include "data/textfile.h"
#include "platform/dirindex.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/path.h"
#include "platform/resolve.h"

namespace orph {

namespace {

// <0, 0, >0 as a and b compare case-blind (lower_ascii, byte by byte).
int nocase_compare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(pf::lower_ascii(a[i]));
    const auto y = static_cast<unsigned char>(pf::lower_ascii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// A native folder path as the lookups name it: "" for the current folder,
// otherwise ending in '/'.
std::string as_folder(std::string native) {
  if (!native.empty() && native.back() != '/') native.push_back('/');
  return native;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool mail_folder::view::order::operator()(std::string_view a, std::string_view b) const {
  const int c = nocase_compare(a, b);
  return c != 0 ? c < 0 : a < b;
}
bool mail_folder::view::order::operator()(nocase a, std::string_view b) const {
  return nocase_compare(a.name, b) < 0;
}
bool mail_folder::view::order::operator()(std::string_view a, nocase b) const {
  return nocase_compare(a, b.name) < 0;
}

void mail_folder::view::fill(std::vector<std::string>&& names) {
  listed_ = std::move(names);
  std::sort(listed_.begin(), listed_.end(), order{});
  added_.clear();
}

// Within one case-blind name the spellings lie in byte order, so the first
// of them is the first other spelling in sorted order.
std::string mail_folder::view::spelling_of(std::string_view name) const {
  const nocase key{name};
  const auto [lb, le] = std::equal_range(listed_.begin(), listed_.end(), key, order{});
  const auto [ab, ae] = added_.equal_range(key);
  if (std::binary_search(lb, le, name, order{}) || added_.count(name) != 0) return std::string(name);
  if (lb == le) return ab == ae ? std::string() : *ab;
  if (ab == ae) return *lb;
  return std::min(*lb, *ab);
}

void mail_folder::view::add(std::string_view spelling) {
  if (!std::binary_search(listed_.begin(), listed_.end(), spelling, order{}))
    added_.emplace(spelling);
}

void mail_folder::view::drop(std::string_view spelling) {
  const auto at = std::lower_bound(listed_.begin(), listed_.end(), spelling, order{});
  if (at != listed_.end() && *at == spelling) listed_.erase(at);
  if (const auto a = added_.find(spelling); a != added_.end()) added_.erase(a);
}

mail_folder::mail_folder(std::string folder) : folder_(std::move(folder)) {}

// Where the folder's listing is, or once read will be, kept by change
// notifications, the letters are add_line's: the first lookup reads the
// folder (as add_line's first letter would) and the later ones cost no
// look. Otherwise the folder is read here, once. A folder not there as
// composed is looked for case-blind, as a lookup of a name in it would;
// one that cannot be read at all leaves every letter to add_line, which
// reports why.
void mail_folder::decide(std::string_view first_name) {
  how_ = how::per_letter;
  std::string dir = as_folder(pf::native_form(folder_));
  for (int pass = 0; pass < 2; ++pass) {
    if (pf::watched_listing(dir)) return;
    if (pf::changes_notified(dir)) {
      pf::folder_matches(dir, first_name);
      // Not watched after all (no room for another watch): read here.
      if (pf::watched_listing(dir)) return;
    }
    std::vector<std::string> names;
    if (pf::read_folder_names(dir, names)) {
      dir_ = std::move(dir);
      names_.fill(std::move(names));
      how_ = how::listed;
      return;
    }
    if (errno != ENOENT && errno != ENOTDIR) return;
    std::string found = as_folder(pf::resolve_path(folder_));
    if (found == dir) return;
    dir = std::move(found);
  }
}

bool mail_folder::add_line(std::string_view fn, std::string_view s) {
  const bool whole_folder = folder_.empty() || folder_.back() == '\\' || folder_.back() == '/';
  const bool in_folder =
      whole_folder && fn.size() > folder_.size() && fn.substr(0, folder_.size()) == folder_;
  const std::string_view name = in_folder ? fn.substr(folder_.size()) : std::string_view();
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
      name == ".." || !is_ascii(name))
    return orph::add_line(fn, s);
  if (how_ == how::undecided) decide(name);
  if (how_ != how::listed) return orph::add_line(fn, s);
  return send_listed(fn, name, s);
}

// The letter as the folder's reading and the block's own files tell where
// it goes. Whatever the view says, the exclusive create decides whether a
// file is made: a view that is out of date costs one failed create, never
// a second file of the exact spelling or a file written blind.
bool mail_folder::send_listed(std::string_view fn, std::string_view name, std::string_view s) {
  std::string text(s);
  text += "\r\n";
  const std::string there = names_.spelling_of(name);
  if (!there.empty()) {
    if (auto f = pf::open_native(dir_ + there, pf::open_mode::read_append))
      return append_to_file(*f, text);
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // Gone since the reading (read and deleted by its player, renamed):
    // looked up afresh.
    names_.drop(there);
    return orph::add_line(fn, s);
  }
  const std::string path = dir_ + std::string(name);
  if (auto made = pf::open_native(path, pf::open_mode::create_new)) {
    if (!fill_new_file(*made, path, text)) return false;  // removed again
    names_.add(name);
    return true;
  }
  if (errno != EEXIST) return errno == ENOENT || errno == ENOTDIR ? orph::add_line(fn, s) : false;
  // Made by another program since the reading.
  if (auto f = pf::open_native(path, pf::open_mode::read_append)) {
    names_.add(name);
    return append_to_file(*f, text);
  }
  if (errno != ENOENT && errno != ENOTDIR) return false;
  return orph::add_line(fn, s);
}

}  // namespace orph
