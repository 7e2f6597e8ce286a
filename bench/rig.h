// What the benchmark programs' mains share: a failure said on stderr, and the time since a point.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace ambervale::bench {

using Clockwork = std::chrono::steady_clock;

// Says "<program>: <what>" on stderr; answers the status main ends with.
inline int die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  return 1;
}

inline double msSince(Clockwork::time_point t) {
  return std::chrono::duration<double, std::milli>(Clockwork::now() - t).count();
}

}  // namespace ambervale::bench
