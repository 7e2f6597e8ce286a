// The check of every message file against what its save recorded (its size and the digest of its
// bytes): bit rot, a disk fault or a stray program change an archive kept for decades without
// anyone seeing. An archive from before the digests gains them in its first check, each file read
// once. The check runs a while after the start and then once a week, at the lowest CPU and disk
// priority, in slices whose few writes wait for any request first.
#include <cstdlib>

#include "engine/account.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

namespace {
constexpr auto kFilesCheckEvery = 7 * 24h;
constexpr int kSlice = 256;
// The state's marks: when the last check ended (ms since 1970), and the rowid an unfinished
// check goes on from (absent when none is under way).
constexpr const char* kCheckedKey = "filesChecked";
constexpr const char* kCheckAtKey = "filesCheckAt";

std::optional<int64_t> storedNumber(const Result<std::string>& text) {
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtoll(text->c_str(), nullptr, 10);
}
}  // namespace

void Account::runFileCheck(const Context& ctx) {
  if (!store_) return;
  Clock& clock = host_.clock();
  // Past the start and the first things a person does.
  if (clock.sleepFor(ctx, host_.intervals().FilesCheck) == Wake::Ended) return;
  lowestPriority();
  for (;;) {
    std::optional<int64_t> from = storedNumber(store_->Get(kCheckAtKey));
    if (!from) {
      const std::optional<int64_t> last = storedNumber(store_->Get(kCheckedKey));
      if (last) {
        const Time due = AddClamped(FromUnixMillis(*last), kFilesCheckEvery);
        if (due > clock.now()) {
          if (clock.sleepUntil(ctx, due) == Wake::Ended) return;
          continue;
        }
      }
      from = 0;
      // Marked first: a kill in the first slice leaves it unfinished too.
      (void)store_->Set(kCheckAtKey, "0");
    }
    int64_t read = 0, recorded = 0;
    bool failed = false;
    for (int slices = 1;; ++slices) {
      if (ctx.done()) return;
      auto r = store_->CheckFiles(*from, kSlice);
      if (ctx.done()) return;
      // Files missing with their folder are not changed: the folder is waited for.
      if (folderGone()) return;
      if (!r) {
        log(fmt::format("checking the message files: {}", r.error()));
        noteStoreError(r.error());
        failed = true;
        break;
      }
      read += r->Read;
      recorded += r->Recorded;
      if (!r->Changes.empty()) {
        const std::string words = changedFiles(r->Changes.size());
        log(fmt::format("checking the message files: {}: {}", words, listChanged(r->Changes)));
        updateStatus([&](AccountStatus& s) {
          if (s.Error.empty()) s.Error = words;
        });
        noteChanged(changedIDs(r->Changes));
      }
      *from = r->Next;
      if (r->Done) break;
      if (slices % 16 == 0) (void)store_->Set(kCheckAtKey, std::to_string(*from));
    }
    if (failed) {
      if (clock.sleepFor(ctx, 1h) == Wake::Ended) return;
      continue;
    }
    (void)store_->Set(kCheckedKey, std::to_string(UnixMillis(clock.now())));
    (void)store_->Set(kCheckAtKey, "");
    if (recorded > 0) {
      log(fmt::format("checked {} message files and recorded the digests of {}", count(read), count(recorded)));
    }
  }
}

}  // namespace ambervale::engine
