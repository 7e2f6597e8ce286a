#include "engine/internal.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"

namespace ambervale::engine {
namespace {
thread_local bool tInAccountTask = false;
}

bool InAccountTask() { return tInAccountTask; }

AccountTaskScope::AccountTaskScope() : was_(tInAccountTask) { tInAccountTask = true; }
AccountTaskScope::~AccountTaskScope() { tInAccountTask = was_; }

std::unique_lock<std::mutex> engineLock(std::mutex& mu) {
#ifndef NDEBUG
  if (tInAccountTask) {
    std::fputs("engine: an account task took the engine mutex\n", stderr);
    std::abort();
  }
#endif
  return std::unique_lock<std::mutex>(mu);
}

}  // namespace ambervale::engine
