// The module list's slot cutting and the byte-preserving rebuild of a
// removal, on byte images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/igm.h"

namespace {

using orph::list_line;

// Slots hold only a start and a length, so they are cut from the same bytes that were split; the
// cases can then compare text instead of offsets.
std::vector<std::string> texts_of(const std::string& bytes) {
  std::vector<std::string> out;
  for (const list_line& l : orph::split_slots(bytes)) out.push_back(bytes.substr(l.start, l.len));
  return out;
}

// Both ends are included: (1, 25) gives 25 lines, L1 to L25.
std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// A line of exactly `len` characters of c and its CR LF.
std::string line_of(size_t len, char c) { return std::string(len, c) + "\r\n"; }

TEST(SplitSlots, CutsCrEndedLinesOfTheFirst1024Bytes) {
  struct tc {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Ten lines fill bytes 0 to 1009. The eleventh starts at 1010 and has its CR at 1109, beyond the
  // first 1024 bytes, so ten slots are expected although the text holds twelve lines.
  const std::string ten_long = [] {
    std::string s;
    for (char c = 'a'; c < 'a' + 12; ++c) s += line_of(99, c);  // 101 bytes each
    return s;
  }();
  std::vector<std::string> first_ten;
  for (char c = 'a'; c < 'a' + 10; ++c) first_ten.push_back(std::string(99, c));
  const tc cases[] = {
      {"empty file", "", {}},
      {"no CR at all", "ORPHAN.EXE *\n", {}},
      {"two lines", "A\r\nB\r\n", {"A", "B"}},
      {"text after the last CR is no line", "A\r\nB", {"A"}},
      {"an empty line counts", "A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"the byte after a CR is skipped unexamined", "A\rXB\r\n", {"A", "B"}},
      {"LF alone ends nothing", "A\nB\r\n", {"A\nB"}},
      {"a final Ctrl-Z is no line", "A\r\n\x1a", {"A"}},
      {"at most 20 lines", numbered_lines(1, 25), [] {
         // L21 to L25 lie well within 1024 bytes, so here the count of 20 is the limit that cuts
         // them off.
         std::vector<std::string> v;
         for (int i = 1; i <= 20; ++i) v.push_back("L" + std::to_string(i));
         return v;
       }()},
      {"a line whose CR lies past byte 1024 is no line", ten_long, first_ten},
      {"a CR at byte 1023 ends a line", line_of(1023, 'x') + "B\r\n", {std::string(1023, 'x')}},
  };
  for (const tc& c : cases) EXPECT_EQ(texts_of(c.bytes), c.lines) << c.what;
}

// The number n counts slots from 1, empty ones included, and a removal takes lines n and n+1.
// Whatever no slot covers has to come through byte for byte.
TEST(RebuildList, DropsOnlyTheTwoLinesAndTheSlotsEmptyLines) {
  struct tc {
    const char* what;
    std::string bytes;
    int n;
    std::string want;
  };
  // One entry is two lines, the program's and its title, which is why a removal works on a pair.
  const std::string entry = "C:\\LORD\\ORPHAN\\ORPHAN.EXE *\r\n`6Velmar's Orphanage\r\n";
  const std::string long_line = line_of(120, 'W');
  const std::string big = [] {
    std::string s;
    for (char c = 'a'; c < 'a' + 12; ++c) s += line_of(99, c);
    return s;
  }();
  // In "A\rXB\r\nC\r\nD\r\n" the slots are A, B, C and D. With n = 3, C and D go and the X stays,
  // though it belongs to no slot; with n = 1 on the shorter text, A and B go and X then stands
  // before C.
  const tc cases[] = {
      {"the entry in the middle", "A\r\n" + entry + "B\r\n", 2, "A\r\nB\r\n"},
      {"empty slot lines go with any removal", "A\r\n\r\n" + entry + "\r\nB\r\n", 3,
       "A\r\nB\r\n"},
      {"20 removes nothing but still drops empty lines", "A\r\n\r\nB\r\n", 20, "A\r\nB\r\n"},
      {"the last line alone is removed when it is line n", "A\r\nB\r\n", 2, "A\r\n"},
      {"a number past the last line removes nothing", "A\r\nB\r\n", 7, "A\r\nB\r\n"},
      {"a last line without line end is kept", "A\r\nB\r\nTAIL", 1, "TAIL"},
      {"a final Ctrl-Z is kept", "A\r\nB\r\nC\r\n\x1a", 1, "C\r\n\x1a"},
      {"a byte after a kept line's CR stays", "A\rXB\r\nC\r\nD\r\n", 3, "A\rXB\r\n"},
      {"a byte after a dropped line's CR that is no LF stays", "A\rXB\r\nC\r\n", 1, "XC\r\n"},
      {"a CR as the file's last byte goes with its line", "A\r\nB\r", 2, "A\r\n"},
      {"a line longer than 80 characters is kept whole", long_line + entry, 2, long_line},
      {"a line longer than 80 characters is removed whole", entry + long_line + "Z\r\n", 2,
       "C:\\LORD\\ORPHAN\\ORPHAN.EXE *\r\nZ\r\n"},
      {"lines after the 20th are kept, empty ones too",
       numbered_lines(1, 20) + "\r\n" + numbered_lines(21, 22), 1,
       numbered_lines(3, 20) + "\r\n" + numbered_lines(21, 22)},
      {"bytes after the first 1024 are kept", big, 1, big.substr(2 * 101)},
      {"an LF at byte 1024 goes with the line whose CR is byte 1023",
       line_of(1023, 'x') + "B\r\n", 1, "B\r\n"},
  };
  // The slots are offsets into c.bytes, so both arguments must come from the same string.
  for (const tc& c : cases)
    EXPECT_EQ(orph::rebuild_list(c.bytes, orph::split_slots(c.bytes), c.n), c.want) << c.what;
}

// Text without a leading number gives 0, which no line has as its number. A blank or sign may come
// first, and eleven nines end as 999999999, which still fits an int.
TEST(LeadingNumber, ConvertsLeadingDigits) {
  struct tc {
    const char* typed;
    int want;
  };
  const tc cases[] = {{"3", 3},   {"20", 20}, {"3x", 3}, {" 3", 3}, {"+3", 3}, {"-1", -1},
                      {"ab", 0},  {"", 0},    {"x3", 0}, {"-", 0},  {"99999999999", 999999999}};
  for (const tc& c : cases) EXPECT_EQ(orph::leading_number(c.typed), c.want) << c.typed;
}

}  // namespace
