// Fuzz target: the mbox splitter with a small message cap, its line readers, and the archive walk
// over the same bytes taken as a .zip and as a .tgz.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "takeout/mbox_reader.h"
#include "takeout/takeout.h"

namespace {

using namespace ambervale;

class Bytes final : public takeout::Stream {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  Result<size_t> read(char* buf, size_t n) override {
    // Short reads, so that lines straddle reads often.
    n = std::min({n, s_.size(), size_t{7} + s_.size() % 13});
    std::memcpy(buf, s_.data(), n);
    s_.remove_prefix(n);
    return n;
  }
  Result<void> close() override { return {}; }

 private:
  std::string_view s_;
};

Result<void> check(const takeout::Message& m, int64_t) {
  if (m.Raw.size() < 2 || !m.Raw.ends_with("\r\n")) __builtin_trap();
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Bytes stream(in);
  (void)takeout::readMbox(stream, check, 512);
  std::string_view line = in.substr(0, in.find('\n'));
  (void)takeout::gmailID(line);
  (void)takeout::parseDate(line);
  (void)takeout::splitLabels(line);

  // One folder per process, removed when the fuzzer exits.
  static const struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("takeout-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  const std::filesystem::path& dir = folder.path;
  for (const char* name : {"a.zip", "a.tgz"}) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(in.size()));
    auto sources = takeout::Sources({p});
    if (!sources) continue;
    for (const auto& s : *sources) (void)s.Read(check);
  }
  return 0;
}
