// The night's status field and the action codes of the color-code layer.
#pragma once
#include <cstdint>
#include <string_view>

namespace orph {

// Writes text into the status field at column 31, row 2: "`!%-35.35s".
void status(std::string_view text);

// The action codes of the color-code layer (1..6); other values do nothing.
void event(int16_t n);

}  // namespace orph
