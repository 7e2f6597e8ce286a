// SaveMessage throughput: files and rows, without the search index.
// Usage: store_bench [messages=100000] [folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "archive/store.h"

using namespace ambervale;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::filesystem::path dir =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::temp_directory_path() / fmt::format("store-bench-{}", ::getpid());
  // The folder is emptied here and removed again at the end, even when it was given as an
  // argument, so it must hold nothing worth keeping.
  std::filesystem::remove_all(dir);
  auto s = archive::Store::Open(dir);
  if (!s) {
    fmt::print(stderr, "open: {}\n", s.error().text());
    return 1;
  }
  (*s)->SetIndexOnRecord(false);
  int64_t base = 1600000000000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::string raw = fmt::format(
        "Message-ID: <{0}@bench>\r\nFrom: Sender {1} <s{1}@example.com>\r\nTo: r@example.com\r\n"
        "Subject: message number {0}\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\n"
        "Hello, this is generated message {0} with a short body.\r\n",
        i, i % 97);
    // Ids rise by one per message, and i / 3 groups them in threads of three: messages 3, 4 and 5
    // share thread 0000018000000001. Odd messages are UNREAD, even ones IMPORTANT.
    archive::MessageMeta m{.ID = fmt::format("{:016x}", 0x18000000000ULL + i),
                           .Thread = fmt::format("{:016x}", 0x18000000000ULL + i / 3),
                           .Labels = {"INBOX", i % 2 ? "UNREAD" : "IMPORTANT"},
                           .Date = base + int64_t(i) * 600000,
                           .Snippet = "Hello, this is generated message"};
    // The first failed save ends the run without a figure and leaves the folder in place.
    if (auto r = (*s)->SaveMessage(raw, m); !r) {
      fmt::print(stderr, "save {}: {}\n", i, r.error().text());
      return 1;
    }
  }
  (void)(*s)->Close();
  // The clock is read after Close, so the cost of closing the store counts towards the throughput,
  // while opening it does not.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("SaveMessage, indexing off: {} messages in {:.2f} s = {:.0f} messages/s\n", n, secs,
             n / secs);
  std::filesystem::remove_all(dir);
  return 0;
}
