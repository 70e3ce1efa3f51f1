// Finding a DOS name on disk: the case-blind lookup of each component in
// the kept folder listings, a held folder spelled as it was found.
#include "platform/resolve.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/charset.h"
#include "platform/dirindex.h"
#include "platform/held.h"
#include "platform/path.h"

namespace pf {

namespace {

bool has_high_bytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// The entries of `dir` that component `comp` stands for, best first: its
// own spelling, then, for a component with code-page-437 bytes 128..255
// (which the file system may hold in UTF-8), the UTF-8 spelling; then the
// case-blind matches of the component, then of its UTF-8 spelling. nullopt
// when `dir` is no folder.
std::optional<std::vector<std::string>> component_matches(const std::string& dir,
                                                          std::string_view comp) {
  auto m = folder_matches(dir, comp);
  if (!m || !has_high_bytes(comp) || (!m->empty() && m->front() == comp)) return m;
  const std::string utf8 = screen_bytes(comp, true);
  auto u = folder_matches(dir, utf8);
  if (u && !u->empty() && u->front() == utf8) return u;
  if (!m->empty() || !u) return m;
  return u;
}

// The fast way: most names lie in a folder spelled as composed, and then
// only the last component is looked up. nullopt when that folder is not
// there as spelled (or the name ends in no component to look up).
std::optional<std::string> resolve_in_composed_folder(const std::string& native) {
  const size_t last_slash = native.rfind('/');
  const size_t name_at = last_slash == std::string::npos ? 0 : last_slash + 1;
  const std::string_view name(native.data() + name_at, native.size() - name_at);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string dir = native.substr(0, name_at);
  const auto m = component_matches(dir, name);
  if (!m) return std::nullopt;
  return m->empty() ? native : dir + m->front();
}

// The slow way, for a folder spelled in another case: every component is
// looked up in the folder found for the ones before it. A component not
// found keeps its spelling, and so does everything after it.
std::string resolve_each_component(const std::string& native) {
  std::string out;
  size_t pos = 0;
  if (native[0] == '/') {
    out.push_back('/');
    pos = 1;
  }
  while (pos <= native.size()) {
    const size_t slash = native.find('/', pos);
    const bool last = slash == std::string::npos;
    const std::string_view comp(native.data() + pos, (last ? native.size() : slash) - pos);
    if (comp.empty() || comp == "." || comp == "..") {
      out.append(comp);
    } else {
      const auto m = component_matches(out, comp);
      if (!m || m->empty()) {
        out.append(native, pos, std::string::npos);
        return out;
      }
      out.append(m->front());
    }
    if (last) break;
    out.push_back('/');
    pos = slash + 1;
  }
  return out;
}

}  // namespace

std::string resolve_path(std::string_view dos_name) {
  std::string native = native_form(dos_name);
  if (native.empty()) return native;
  // A name in a held folder: the folder is spelled as it was found when it
  // was held, and only the name is looked up.
  if (spell_as_held(native)) {
    if (auto found = resolve_in_composed_folder(native)) return std::move(*found);
    return native;
  }
  // A folder named with its closing separator ("LORD\\") is looked up
  // as its last component, and keeps its separators: without this it
  // would go the slow way, reading every folder from the top.
  const size_t end = native.find_last_not_of('/');
  if (end != std::string::npos && end + 1 < native.size()) {
    if (auto found = resolve_in_composed_folder(native.substr(0, end + 1)))
      return *found + native.substr(end + 1);
  }
  if (auto found = resolve_in_composed_folder(native)) return std::move(*found);
  return resolve_each_component(native);
}

}  // namespace pf
