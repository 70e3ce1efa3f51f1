// The night's status field and the handler of the color-code layer's
// action codes.
#include "nightly/status.h"

#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "platform/base/format.h"

namespace orph {

// The status field: the text in bright cyan, cut and padded to 35 columns.
void status(std::string_view text) {
  // Left out of plain text: nothing to compose unless the text holds a
  // code of its own.
  if (live_fields_dropped() && text.find('`') == std::string_view::npos) {
    gotoxy(31, 2);
    return;
  }
  std::string field = "`!";
  put_field(31, 2, append_padded(field, text, 35));
}

void event(int16_t n) {
  switch (n) {
    case 1:
      nl();
      break;
    case 2:
    case 6:
      outstr("`2");
      break;
    case 4:
      clear();
      nl();
      break;
    case 5:
      nl();
      pausescr();
      break;
    default:  // 3 and anything unknown: nothing
      break;
  }
}

}  // namespace orph
