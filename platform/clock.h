// System date and time services.
#pragma once
#include <cstdint>

#include "platform/dos_date.h"

namespace pf {

// Today's date in local time, or the date a test fixed (fix_today in
// platform/test_hooks.h).
dos_date today();

// Milliseconds from an arbitrary fixed point; never goes backwards.
int64_t now_ms();
// Milliseconds from now to deadline (a now_ms() time), 0 once it has
// passed; -1 for a negative deadline, which sets no limit (as poll(2)
// takes it).
int ms_until(int64_t deadline);

// Sleeps for the given number of milliseconds, after writing the screen
// output gathered so far (see gather_output in output.h).
void sleep_ms(int ms);

// Gives the processor to other processes (the multitasker's time slice).
void yield_slice();

}  // namespace pf
