#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/test_hooks.h"

namespace {

// A date fixed for a test (ORPH_TODAY of the test build) is taken only
// when it is a whole valid date; anything else leaves the system's date
// in force, and so does a date fixed and then released.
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
      {"", sys},                    {nullptr, sys},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(none)");
    pf::unfix_today();
    if (pf::dos_date d{}; pf::parse_date(r.value, d)) pf::fix_today(d);
    pf::dos_date d = pf::today();
    EXPECT_EQ(d.day, r.want.day);
    EXPECT_EQ(d.month, r.want.month);
    EXPECT_EQ(d.year, r.want.year);
  }
  pf::fix_today({7, 3, 2027});
  pf::unfix_today();
  EXPECT_EQ(pf::today().day, sys.day);
}

}  // namespace
