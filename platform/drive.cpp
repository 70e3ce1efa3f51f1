/*
 * Maps DOS drive letters to folders through the environment and joins paths onto them; on_drive
 * adds its own separator, so it relies on drive_folder having stripped trailing slashes.
 */
#include "platform/drive.h"

#include <cstdlib>

namespace pf {

std::string drive_folder(char letter) {
  char upper = 0;
  if (letter >= 'A' && letter <= 'Z') upper = letter;
  if (letter >= 'a' && letter <= 'z') upper = static_cast<char>(letter - 'a' + 'A');
  if (upper == 0) return {};
  char name[] = "ORPH_DRIVE_?";
  // sizeof counts the closing NUL: 13 - 2 = 11, the index of the '?'.
  name[sizeof name - 2] = upper;
  const char* v = std::getenv(name);
  std::string f = v ? v : "";
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

std::string on_drive(std::string_view folder, std::string_view rest) {
  // The root becomes empty, so "/" with "LORD" gives "/LORD", not "//LORD".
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

}  // namespace pf
