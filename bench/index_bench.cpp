// Parse + index throughput: 100,000 messages made from the real-world corpus and generated
// text, stored without indexing, then indexed by IndexPending on one core.
// Usage: index_bench [messages=100000] [corpus folder]
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/file.h"
#include "bench/index_run.h"

using namespace ambervale;
namespace fs = std::filesystem;

// Fills a new store in the temp folder with a mix of corpus mails and generated ones while
// indexing on record is switched off, so the saves leave the indexing to be done later. IndexAll
// then calls IndexPending in batches until one returns 0, and only that loop is timed. The folder
// name carries the process id, and the folder is removed after the figures are printed.
int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  fs::path corpus = argc > 2 ? fs::path(argv[2])
                             : fs::path(__FILE__).parent_path().parent_path().parent_path() /
                                   "shared/corpora/mime";
  std::vector<std::string> real;
  std::error_code ec;
  // With the error code passed in, a missing corpus folder gives an empty range instead of an
  // exception; every message is then generated.
  for (const auto& e : fs::directory_iterator(corpus, ec)) {
    if (auto r = ReadFile(e.path())) real.push_back(*r);
  }
  std::mt19937 rng(7);
  const char* words[] = {"meeting", "invoice", "travel", "lunch", "report", "quarter", "budget",
                         "holiday", "Müller", "café", "project", "deadline", "review", "notes",
                         "photo", "family", "weekend", "update", "contract", "schedule"};
  auto text = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      // The 20 must equal the number of entries in words.
      s += words[rng() % 20];
      // Every twelfth word ends its line. text(6) stops before the first break, so a subject stays
      // on one header line, while text(150) gets 12 breaks.
      s += (i % 12 == 11) ? "\r\n" : " ";
    }
    return s;
  };

  fs::path dir = fs::temp_directory_path() / fmt::format("index-bench-{}", ::getpid());
  fs::remove_all(dir);
  auto s = archive::Store::Open(dir);
  if (!s) return 1;
  (*s)->SetIndexOnRecord(false);
  for (int i = 0; i < n; ++i) {
    std::string raw;
    // With a corpus, every tenth message comes from it, in turn: with 3 files, i = 0, 10, 20 take
    // each once and i = 30 starts over.
    if (!real.empty() && i % 10 == 0) {
      raw = real[(i / 10) % real.size()];
    } else if (i % 3 == 0) {
      raw = fmt::format(
          "From: Person {0} <p{0}@example.com>\r\nTo: me@example.com\r\nSubject: {1}\r\n"
          "Content-Type: multipart/alternative; boundary=\"b{0}\"\r\n\r\n--b{0}\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n{2}\r\n--b{0}\r\nContent-Type: text/html; "
          "charset=utf-8\r\n\r\n<html><body><p>{2}</p></body></html>\r\n--b{0}--\r\n",
          i % 500, text(6), text(150));
    } else {
      raw = fmt::format(
          "From: Person {0} <p{0}@example.com>\r\nTo: me@example.com\r\nSubject: {1}\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n{2}\r\n",
          i % 500, text(6), text(200));
    }
    // Counting up from 0x100000 gives each message its own hex ID: i = 255 becomes 1000ff.
    if (auto r = (*s)->SaveMessage(raw, {.ID = fmt::format("{:x}", 0x100000 + i), .Date = 0}); !r) {
      fmt::print(stderr, "save: {}\n", r.error().text());
      return 1;
    }
  }
  auto t = bench::IndexAll(**s);
  if (!t) {
    fmt::print(stderr, "index: {}\n", t.error().text());
    return 1;
  }
  fmt::print("parse + index: {} messages in {:.2f} s = {:.0f} messages/s (one core; CPU {:.2f} s)\n",
             t->messages, t->secs, t->messages / t->secs, t->cpuSecs);
  (void)(*s)->Close();
  fs::remove_all(dir);
  return 0;
}
