// Fuzz target: the search query language over a small real store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/store.h"

using namespace ambervale;

namespace {
std::shared_ptr<archive::Store> store() {
  static std::shared_ptr<archive::Store> s = [] {
    auto dir = std::filesystem::temp_directory_path() / ("search-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto st = archive::Store::Open(dir);
    if (!st) __builtin_trap();
    (void)(*st)->SetLabelNames({{"Label_1", "work", "user"}, {"INBOX", "INBOX", "system"}});
    (void)(*st)->SaveMessage("From: Ann <a@x>\nTo: b@y\nSubject: lunch plans\n\nnoon works",
                             {.ID = "m1", .Labels = {"INBOX", "UNREAD", "Label_1"}, .Date = 1});
    return *st;
  }();
  return s;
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
