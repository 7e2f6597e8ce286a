// Whole lines onto a descriptor from any number of threads.
#pragma once

#include <mutex>
#include <string_view>

#include "base/error.h"

namespace zumbrel {

// Writes one line at a time under its own lock. An interruptible writer puts its descriptor in
// non-blocking mode so that close() never waits behind a write stuck on a full pipe.
class LineWriter {
 public:
  // Takes ownership of fd when owns is set (then close() closes it).
  LineWriter(int fd, bool owns, bool interruptible);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes all of line; fails once closed, or when the reader has gone.
  ambervale::Result<void> write(std::string_view line);
  // Ends a write in progress and every later one; closes an owned descriptor. Idempotent.
  void close();

 private:
  int fd_;  // guarded by mu_
  bool owns_;
  int wakeFd_ = -1;  // an eventfd that interrupts a waiting write
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_ (also read before the wake)
};

}  // namespace zumbrel
