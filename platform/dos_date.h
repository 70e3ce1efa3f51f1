// A calendar date as the game keeps it: what the clock gives (clock.h) and
// what the tests fix "today" to (test_hooks.h). Kept apart from the clock:
// clock.cpp defines the fixing and so includes test_hooks.h, which then
// needs the date alone, not the clock's header back.
#pragma once

namespace pf {

struct dos_date {
  int day;    // 1..31
  int month;  // 1..12
  int year;   // four digits, e.g. 2026
};

}  // namespace pf
