/*
 * Gathers small writes in memory and passes them to the sink in their original order, with drain()
 * as the step that write() and flush() share.
 */
#include "base/writer.h"

#include "base/file.h"

namespace ambervale {

BufferedWriter::BufferedWriter(Writer& out, size_t size) : out_(out), size_(size ? size : 1) {
  buf_.reserve(size_);
}

Result<void> BufferedWriter::drain() {
  if (buf_.empty()) return {};
  auto r = out_.write(buf_);
  // Emptied even after a failure; err_ then stops later calls before they reach the sink.
  buf_.clear();
  if (!r) err_ = r.error();
  return r;
}

Result<void> BufferedWriter::write(std::string_view data) {
  if (err_) return std::unexpected(*err_);
  if (buf_.size() + data.size() <= size_) {
    buf_.append(data);
    return {};
  }
  // Earlier bytes must leave first, or a large write would overtake them.
  if (auto r = drain(); !r) return r;
  // A write at least as large as the buffer gains nothing from a copy.
  if (data.size() >= size_) {
    auto r = out_.write(data);
    if (!r) err_ = r.error();
    return r;
  }
  buf_.append(data);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (err_) return std::unexpected(*err_);
  return drain();
}

Result<void> FdWriter::write(std::string_view data) { return WriteAll(fd_, data); }

}  // namespace ambervale
