// Names given in code page 437 that the file system holds in UTF-8: the
// lookup tries the UTF-8 spelling when the bytes themselves find nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/resolve.h"
#include "tests/platform/helpers.h"

namespace {

// é is 0x82 in code page 437 and C3 A9 in UTF-8; É is 0x90 and C3 89.
TEST(ResolvePathUtf8, CodePageNamesFindTheirUtf8Spelling) {
  ptest::scratch s;
  s.dir("caf\xc3\xa9/menu");                 // UTF-8, lower case
  s.file("caf\xc3\xa9/menu/r\xc3\xa9sum\xc3\xa9.txt");
  s.dir("both/caf\x82");                     // the code-page byte itself
  s.dir("both/caf\xc3\xa9");
  s.dir("upper/CAF\xc3\xa9");                // UTF-8 exact ...
  s.dir("upper/caf\x82");                    // ... beats a case-blind byte match
  s.dir("accent/caf\xc3\x89");               // É: no ASCII letter, so no folding to é
  const std::string r = s.path;
  struct row {
    std::string dos;
    std::string want;
  } rows[] = {
      {r + "/caf\x82/menu", r + "/caf\xc3\xa9/menu"},
      {r + "\\CAF\x82\\MENU\\R\x82SUM\x82.TXT", r + "/caf\xc3\xa9/menu/r\xc3\xa9sum\xc3\xa9.txt"},
      {r + "/both/caf\x82", r + "/both/caf\x82"},        // the bytes themselves first
      {r + "/upper/CAF\x82", r + "/upper/CAF\xc3\xa9"},
      {r + "/accent/caf\x82", r + "/accent/caf\x82"},    // é is not É: not found
      // a missing name keeps the spelling it was given
      {r + "/caf\x82/menu/NEW\x82.TXT", r + "/caf\xc3\xa9/menu/NEW\x82.TXT"},
  };
  for (const row& x : rows) EXPECT_EQ(pf::resolve_path(x.dos), x.want) << x.dos;
}

}  // namespace
