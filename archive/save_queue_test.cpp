// The save queue of an import: batches from a few threads joining the store's groups.
#include "archive/save_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "testing/archive_support.h"

namespace ambervale::archive {
namespace {

using testing::SqlText;
using testing::TempDir;

int64_t rows(const TempDir& t) {
  return std::stoll(SqlText(t / "index.nosync/ambervale.db", "SELECT count(*) FROM messages"));
}

std::string idOf(int i) { return "q" + std::to_string(i); }

TEST(SaveQueue, EveryMessageDurableWithItsRowInLargeGroups) {
  TempDir t;
  auto s = *Store::Open(t.path());
  std::mutex mu;
  std::vector<size_t> groups;
  // Does the real sync and notes how many files each call was given, so that the grouping can be
  // checked afterwards.
  s->SetFileSync([&](const std::vector<int>& fds) -> Result<void> {
    for (int fd : fds) {
      if (::fdatasync(fd) != 0) return std::unexpected(SystemError("sync", errno));
    }
    std::lock_guard g(mu);
    groups.push_back(fds.size());
    return {};
  });
  constexpr int kMessages = 300;
  {
    // No batch holds more than 16 messages, so the 300 need at least 19 SaveMessages calls, shared
    // by three threads.
    SaveQueue q(s, {.threads = 3, .batch = 16});
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(q.put("Subject: queued " + idOf(i) + "\n\nbody", {.ID = idOf(i), .Labels = {"INBOX"}}));
    }
    ASSERT_TRUE(q.finish());
    EXPECT_EQ(q.saved(), kMessages);
  }
  EXPECT_EQ(rows(t), kMessages);
  size_t synced = 0;
  for (size_t n : groups) synced += n;
  // The group sizes add up to one synced file for each message.
  EXPECT_EQ(synced, size_t{kMessages});
  EXPECT_GT(*std::max_element(groups.begin(), groups.end()), 1u);
  // Only one subject holds the word q123, so a single hit shows that the queued message can be
  // searched too.
  auto found = s->Search({.Text = "q123"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Total, 1);
}

TEST(SaveQueue, FirstFailureAnswersEveryLaterCallAndCountsOnlyDurableSaves) {
  TempDir t;
  auto s = *Store::Open(t.path());
  std::atomic<int> calls{0};
  s->SetFileSync([&](const std::vector<int>&) -> Result<void> {
    // Just the second sync fails, whichever thread makes it; the ones before and after succeed.
    if (++calls == 2) return std::unexpected(SystemError("sync", EIO));
    return {};
  });
  SaveQueue q(s, {.threads = 2, .batch = 8});
  Result<void> put;
  int handed = 0;
  // The step also runs after a refused put, so handed includes that message. All 500 may be handed
  // over before the failure shows, which is why put is checked only if it failed.
  for (int i = 0; i < 500 && put; ++i, ++handed) put = q.put("Subject: x\n\n", {.ID = idOf(i)});
  // Once this returns no save is running, so the counts below are final.
  auto done = q.finish();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().ends_with(".eml: sync: Input/output error")) << done.error().text();
  if (!put) {
    EXPECT_EQ(put.error().text(), done.error().text());
  }
  // The threads have ended by now; the kept failure is answered before anything is queued.
  auto later = q.put("Subject: y\n\n", {.ID = "later"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), done.error().text());
  // Only the saves that came through are counted, and each has its row; no temporary is left.
  EXPECT_LT(q.saved(), handed);
  EXPECT_EQ(rows(t), q.saved());
  EXPECT_FALSE(*s->Has("later"));
}

}  // namespace
}  // namespace ambervale::archive
