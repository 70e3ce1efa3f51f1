#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/clock.h"

namespace {

// ORPH_TODAY fixes the date only when it is a whole valid date; anything
// else leaves the system's date in force.
TEST(Clock, fixed_date_is_taken_only_when_valid) {
  time_t t = ::time(nullptr);
  struct tm lt{};
  ASSERT_NE(::localtime_r(&t, &lt), nullptr);
  const pf::dos_date sys{lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900};
  struct row {
    const char* value;
    pf::dos_date want;
  } rows[] = {
      {"2027-03-07", {7, 3, 2027}}, {"1999-12-31", {31, 12, 1999}}, {"2027-13-01", sys},
      {"2027-03-00", sys},          {"2027-03-07x", sys},           {"tomorrow", sys},
      {"", sys},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    ::setenv(pf::today_variable, r.value, 1);
    pf::dos_date d = pf::today();
    EXPECT_EQ(d.day, r.want.day);
    EXPECT_EQ(d.month, r.want.month);
    EXPECT_EQ(d.year, r.want.year);
  }
  ::unsetenv(pf::today_variable);
}

}  // namespace
