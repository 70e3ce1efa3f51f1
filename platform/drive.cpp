#include "platform/drive.h"

#include <array>
#include <cstdlib>

#include "platform/test_hooks.h"

namespace pf {

namespace {

std::array<std::string, 26> g_folders;
bool g_loaded = false;

void load() {
  for (int i = 0; i < 26; ++i) {
    const std::string name = std::string("ORPH_DRIVE_") + static_cast<char>('A' + i);
    const char* v = std::getenv(name.c_str());
    std::string f = v ? v : "";
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    g_folders[static_cast<size_t>(i)] = f;
  }
  g_loaded = true;
}

}  // namespace

std::string drive_folder(char letter) {
  int i = -1;
  if (letter >= 'A' && letter <= 'Z') i = letter - 'A';
  if (letter >= 'a' && letter <= 'z') i = letter - 'a';
  if (i < 0) return {};
  if (!g_loaded) load();
  return g_folders[static_cast<size_t>(i)];
}

std::string on_drive(std::string_view folder, std::string_view rest) {
  std::string out(folder == "/" ? std::string_view() : folder);
  if (rest.empty() || rest[0] != '/') out.push_back('/');
  out.append(rest);
  return out;
}

char unmapped_drive(std::string_view dos_name) {
  if (dos_name.size() < 2 || dos_name[1] != ':') return 0;
  const char c = dos_name[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter || !drive_folder(c).empty()) return 0;
  return static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
}

void reload_drive_folders() { g_loaded = false; }

}  // namespace pf
