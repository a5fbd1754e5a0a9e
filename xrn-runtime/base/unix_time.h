// Wall-clock time in whole Unix seconds, for the stores that date their
// records (MHeard, statistics). Every store function that needs the time
// takes it as a parameter; this is only the real clock the station passes.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>

namespace xrn {

// Whole seconds since 1970-01-01 00:00 UTC; 0 when the clock stands before.
std::uint64_t unix_time_now();

}  // namespace xrn
