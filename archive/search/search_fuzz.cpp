// Fuzz target: the search query language over a small real store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/search/query.h"
#include "archive/store.h"

using namespace ambervale;

namespace {
// One small store per process, its folder removed when the fuzzer exits.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("search-fuzz-" + std::to_string(::getpid()));
  std::shared_ptr<archive::Store> st;
  Scratch() {
    std::filesystem::remove_all(dir);
    auto s = archive::Store::Open(dir);
    if (!s) __builtin_trap();
    st = *s;
    (void)st->SetLabelNames({{"Label_1", "work", "user"}, {"INBOX", "INBOX", "system"}});
    (void)st->SaveMessage("From: Ann <a@x>\nTo: b@y\nSubject: lunch plans\n\nnoon works",
                          {.ID = "m1", .Labels = {"INBOX", "UNREAD", "Label_1"}, .Date = 1});
  }
  ~Scratch() {
    (void)st->Close();
    st.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::shared_ptr<archive::Store> store() {
  static Scratch s;
  return s.st;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)archive::ftsWords(text);
  archive::Query q{.Text = text};
  // The expression is built only from quoted words, so SQLite must never refuse it.
  if (!store()->Search(q)) __builtin_trap();
  return 0;
}
