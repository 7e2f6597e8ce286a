// Byte sinks for streamed output (mbox files, archive entries): a plain interface, a buffer with
// a sticky first error, and sinks over a descriptor and a string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambervale {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails.
  virtual Result<void> write(std::string_view data) = 0;
};

// Collects writes in a buffer of a fixed size and passes them on in large blocks. After the first
// failure every write and flush answers that same error and nothing more reaches the sink.
class BufferedWriter final : public Writer {
 public:
  static constexpr size_t kDefaultSize = 1 << 20;
  explicit BufferedWriter(Writer& out, size_t size = kDefaultSize);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Result<void> write(std::string_view data) override;
  // Passes on what is buffered; the first error of any write so far.
  Result<void> flush();
  size_t size() const { return size_; }
  // The first error seen, if any.
  const std::optional<Error>& err() const { return err_; }

 private:
  Result<void> drain();
  Writer& out_;
  size_t size_;
  std::string buf_;
  std::optional<Error> err_;
};

// Writes to a descriptor it does not own.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<void> write(std::string_view data) override;

 private:
  int fd_;
};

// Appends to a string, for tests and small outputs.
class StringWriter final : public Writer {
 public:
  Result<void> write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

}  // namespace ambervale
