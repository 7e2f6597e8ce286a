// The mail sync end to end: a real engine and store against the fake Google's stateful mailbox.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"
#include "engine/disk/room.h"
#include "testing/fakegoogle/models.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using testing::SyncRig;
using testing::TestMessage;

std::vector<std::string> seed(SyncRig& rig, int n, int from = 0) {
  std::vector<std::string> ids;
  const std::string work = rig.mail().labelId("Work");
  for (int i = from; i < from + n; ++i) {
    std::vector<std::string> labels{"INBOX"};
    if (i % 3 == 0) labels.push_back("UNREAD");
    if (i % 5 == 0) labels.push_back(work);
    ids.push_back(rig.mail().add(TestMessage(i, 40 + 300 * (i % 7)), labels));
  }
  return ids;
}

TEST(MailSync, FirstSyncThenHistoryFollowsEveryChange) {
  SyncRig rig;
  auto ids = seed(rig, 60);
  const std::string spam = rig.mail().add(TestMessage(900), {"SPAM"});
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
  // The sign-in's total counted the spam: the log says how much of it is left out.
  EXPECT_TRUE(rig.log().has("me@example.com: 60 messages in Gmail, 60 to download; 1 in spam left out"));
  EXPECT_EQ(rig.state("fullSync"), "1");
  EXPECT_EQ(rig.state("historyId"), std::to_string(rig.mail().historyId()));
  // One history read right after the full comparison, no label-by-label reading of a fresh archive.
  EXPECT_EQ(rig.google().count("GET", ".*/history"), 1);
  EXPECT_EQ(rig.google().count("GET", ".*/users/me/messages"), 1);

  // New mail, a deletion, label changes, and new spam.
  auto fresh = seed(rig, 2, 100);
  ASSERT_TRUE(rig.mail().remove(ids[3]));
  ASSERT_TRUE(rig.mail().modify(ids[4], {"STARRED"}, {"INBOX"}));
  ASSERT_TRUE(rig.mail().modify(ids[6], {}, {"UNREAD"}));
  rig.mail().add(TestMessage(901), {"SPAM"});
  rig.google().clearLog();
  rig.syncOnce();
  rig.expectArchiveIsMailbox({ids[3]});
  EXPECT_TRUE(rig.log().has("me@example.com: 2 new, 1 deleted, 2 relabelled"));
  EXPECT_EQ(rig.google().count("GET", ".*/messages/.+"), 2);  // only the new mail is downloaded
  EXPECT_EQ(rig.state("historyId"), std::to_string(rig.mail().historyId()));
  (void)spam;
}

TEST(MailSync, ShowsHonestStatusWhenDone) {
  SyncRig rig;
  seed(rig, 30);
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  AccountStatus s = rig.status();
  EXPECT_TRUE(s.FullSync);
  EXPECT_EQ(s.Counts.Messages, 30);
  EXPECT_EQ(s.Rate, 0);
  EXPECT_EQ(s.Needed, 0);
  EXPECT_EQ(s.SpaceNote, "");
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Words.Line, "Up to date");
}

TEST(MailSync, HistoryTooOldComparesEverything) {
  SyncRig rig;
  auto ids = seed(rig, 20);
  rig.syncOnce();
  ASSERT_TRUE(rig.mail().remove(ids[0]));
  seed(rig, 3, 200);
  // Gmail keeps the history from its present position only.
  rig.mail().forgetHistoryBefore(rig.mail().historyId());
  rig.syncOnce();
  EXPECT_TRUE(rig.log().has(
      "me@example.com: Gmail's history does not go back to the last sync; comparing everything"));
  EXPECT_TRUE(rig.log().has("me@example.com: full sync done: 3 downloaded, 1 gone from Gmail"));
  rig.expectArchiveIsMailbox({ids[0]});
}

TEST(MailSync, StoredSpamIsNotMarkedDeletedWhileSpamIsLeftOut) {
  SyncRig rig;
  rig.keepSpam(true);
  auto ids = seed(rig, 5);
  const std::string spam = rig.mail().add(TestMessage(500), {"SPAM"});
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
  EXPECT_TRUE(rig.log().has("me@example.com: 6 messages in Gmail, 6 to download"));  // spam kept: nothing left out
  rig.keepSpam(false);
  // A full comparison without spam in its listing.
  seed(rig, 1, 600);
  rig.mail().forgetHistoryBefore(rig.mail().historyId());
  rig.syncOnce();
  rig.expectArchiveIsMailbox({}, {spam});
}

TEST(MailSync, ALostIndexIsMadeAgainFromTheFiles) {
  SyncRig rig;
  auto ids = seed(rig, 40);
  rig.syncOnce();
  for (const char* f : {"ambervale.db", "ambervale.db-wal", "ambervale.db-shm"}) {
    std::filesystem::remove(rig.dir() / "index.nosync" / f);
  }
  // The history task may have taken a snapshot meanwhile; without it no message is known beforehand.
  std::filesystem::remove_all(rig.dir() / "history");
  {
    // The engine's opening of the folder finds a fresh index over the files and asks for a rebuild.
    auto st = openStore(rig.dir(), Clock::Real());
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(*(*st)->Get("rebuild"), "1");
    (void)(*st)->Close();
  }
  rig.google().clearLog();
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  AccountStatus s = rig.status();
  EXPECT_EQ(s.Counts.Messages, 40);
  EXPECT_EQ(s.Words.Line, "Up to date");
  rig.stop();
  EXPECT_TRUE(rig.log().has("me@example.com: made the index again from the folder: 40 messages, 0 of them as its "
                            "history recorded"));
  EXPECT_EQ(rig.google().count("GET", ".*/messages/.+"), 0);  // nothing downloaded again
  EXPECT_EQ(rig.state("rebuild"), "0");
  rig.expectArchiveIsMailbox();
}

TEST(MailSync, AFailedDownloadKeepsTheHistoryCursor) {
  SyncRig rig;
  seed(rig, 10);
  rig.syncOnce();
  const std::string before = rig.state("historyId");
  auto fresh = seed(rig, 3, 300);
  // A refusal that is not retried fails the round.
  rig.google().inject("GET", ".*/messages/" + fresh[1], fakegoogle::Fault::Google(400, "badRequest", "Bad Request"));
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  EXPECT_NE(rig.status().Error, "");
  rig.stop();
  EXPECT_EQ(rig.state("historyId"), before);
  // The next round reads the same history again and fetches what failed.
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(rig.state("historyId"), std::to_string(rig.mail().historyId()));
}

// A first full comparison that fails part way and is finished by the next round: its end counts
// everything the pass downloaded, not the last try's share, in grouped digits; what came
// meanwhile by another way (as a Takeout import saves it) is not the pass's.
TEST(MailSync, TheFullSyncsEndCountsWhatThePassDownloaded) {
  SyncRig rig;
  auto ids = seed(rig, 1050);
  rig.google().inject("GET", ".*/messages/" + ids[1000], fakegoogle::Fault::Google(400, "badRequest", "Bad Request"));
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  rig.stop();
  EXPECT_NE(rig.state("fullSync"), "1");
  const size_t first = rig.entries().size();
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, 1030u);
  {
    // 20 of the messages still to download come in from elsewhere, under Gmail's ids.
    std::set<std::string> held;
    for (const auto& e : rig.entries()) held.insert(e.ID);
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st) << st.error().text();
    int added = 0;
    for (const auto& id : rig.mail().ids()) {
      if (added == 20) break;
      if (held.contains(id)) continue;
      const auto m = *rig.mail().message(id);
      archive::MessageMeta meta;
      meta.ID = m.id;
      meta.Thread = m.threadId;
      meta.Labels = m.labels;
      meta.Date = m.internalDate;
      ASSERT_TRUE((*st)->SaveMessage(m.raw, meta));
      ++added;
    }
    ASSERT_EQ(added, 20);
    (void)(*st)->Close();
  }
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
  EXPECT_TRUE(rig.log().has("me@example.com: full sync done: 1,030 downloaded, 0 gone from Gmail"));
  EXPECT_EQ(rig.state("fullSyncFrom"), "");
  EXPECT_EQ(rig.state("fullSyncBrought"), "");
}

TEST(MailSync, AMessageGoneBeforeItsDownloadIsNotAnError) {
  SyncRig rig;
  auto ids = seed(rig, 4);
  rig.google().inject("GET", ".*/messages/" + ids[2], fakegoogle::Fault::Google(404, "notFound", "Not Found"));
  rig.syncOnce();
  for (const auto& e : rig.entries()) EXPECT_NE(e.ID, ids[2]);
  EXPECT_EQ(rig.entries().size(), 3u);
}

TEST(MailSync, TheRequestedIdNamesTheFile) {
  SyncRig rig;
  auto ids = seed(rig, 2);
  // An answer that names another id (and a path-like one) is saved under the id asked for.
  auto m = *rig.mail().message(ids[0]);
  nlohmann::json body = {{"id", "../../evil"},
                         {"threadId", m.threadId},
                         {"labelIds", m.labels},
                         {"internalDate", std::to_string(m.internalDate)},
                         {"raw", Base64URL(m.raw)}};
  fakegoogle::Fault f;
  f.status = 200;
  f.body = body.dump();
  rig.google().inject("GET", ".*/messages/" + ids[0], f);
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
}

TEST(MailSync, AListedIdThatCannotNameAFileIsLeftOut) {
  SyncRig rig;
  auto ids = seed(rig, 2);
  fakegoogle::Fault f;
  f.status = 200;
  f.body = nlohmann::json{{"messages", {{{"id", ids[0]}, {"threadId", ids[0]}}, {{"id", "../x"}, {"threadId", "t"}}}}}.dump();
  rig.google().inject("GET", ".*/users/me/messages", f);
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  EXPECT_TRUE(rig.log().has("me@example.com: leaving out message id \"../x\": not a valid id"));
  auto rows = rig.entries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, ids[0]);
  EXPECT_FALSE(std::filesystem::exists(rig.dir().parent_path() / "x.eml"));
}

TEST(MailSync, ADiskWithoutRoomPausesAndGoesOnOnceThereIsRoom) {
  SyncRig rig;
  seed(rig, 8);
  auto free = std::make_shared<std::atomic<int64_t>>(kReserve - 1);
  rig.options().DiskSpace = [free](const fs::path&) -> Result<Space> { return Space{free->load(), free->load()}; };
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "disk-full"; }));
  AccountStatus s = rig.status();
  EXPECT_EQ(s.Error,
            "paused: 1,999,999,999 bytes free on the disk, and ambervale leaves 2,000,000,000 bytes free; free some "
            "space, or move this "
            "account to another disk");
  EXPECT_EQ(s.Words.Line, "Paused: the disk is nearly full");
  EXPECT_EQ(s.Free, kReserve - 1);
  EXPECT_TRUE(s.SpaceNote.starts_with("About ")) << s.SpaceNote;  // the forecast warned ahead
  auto lines = rig.log().lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l == "me@example.com: " + s.SpaceNote; }));
  // Logged once, however often the loop looks again.
  EXPECT_EQ(std::ranges::count(lines, "me@example.com: " + s.Error), 1);
  free->store(int64_t{3} << 30);
  const Time since = s.LastSync;
  rig.engine().SyncNow({testing::kEmail});
  ASSERT_TRUE(rig.waitSynced(since));
  EXPECT_EQ(rig.status().SpaceNote, "");
  rig.stop();
  rig.expectArchiveIsMailbox();
}

// The free figure follows the disk with the status, between passes: each status has the disk read
// again off its own thread, so a read that hangs holds up no status (which shows the last figure
// read) and asks meanwhile start no second read.
TEST(MailSync, TheFreeFigureFollowsTheDiskWithTheStatusAndAHangingReadHoldsUpNone) {
  using namespace std::chrono_literals;
  // Made before the rig, so that they outlast its engine.
  std::atomic<int64_t> free{int64_t{5} << 30};
  std::mutex mu;
  std::condition_variable cv;
  bool hang = false;   // guarded by mu
  int hanging = 0;     // guarded by mu: reads of the archive's disk in the hang
  SyncRig rig;
  seed(rig, 2);
  rig.options().MailEvery = std::chrono::hours(1);  // no pass reads the disk meanwhile
  rig.options().DiskSpace = [&, dir = rig.dir()](const fs::path& p) -> Result<Space> {
    std::unique_lock l(mu);
    if (p == dir && hang) {
      ++hanging;
      cv.notify_all();
      // Bounded, so that a fault fails the test rather than hanging it.
      cv.wait_for(l, 30s, [&] { return !hang; });
    }
    return Space{free.load(), int64_t{1} << 40};
  };
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  EXPECT_EQ(rig.status().Free, int64_t{5} << 30);
  const auto follows = [&](int64_t want) {
    return ambervale::testing::WaitUntil([&] { return rig.status().Free == want; }, 10s, 20ms);
  };
  // Room freed by others.
  free = int64_t{6} << 30;
  EXPECT_TRUE(follows(int64_t{6} << 30)) << rig.status().Free;

  {
    std::lock_guard l(mu);
    hang = true;
  }
  free = int64_t{7} << 30;
  (void)rig.status();
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return hanging > 0; })) << "no read after a status";
  }
  for (int i = 0; i < 20; ++i) {
    AccountStatus s;
    const auto t0 = std::chrono::steady_clock::now();
    s = rig.status();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "a status waited for the disk";
    EXPECT_EQ(s.Free, int64_t{6} << 30);
    EXPECT_EQ(s.State, "idle");
  }
  {
    std::lock_guard l(mu);
    EXPECT_EQ(hanging, 1) << "a second read began beside the one that hangs";
    hang = false;
  }
  cv.notify_all();
  EXPECT_TRUE(follows(int64_t{7} << 30)) << rig.status().Free;
  rig.stop();
}

// A paused account goes on by itself once there is room again, its figure with it.
TEST(MailSync, APauseForRoomEndsByItselfOnceThereIsRoom) {
  using namespace std::chrono_literals;
  SyncRig rig;
  seed(rig, 4);
  auto free = std::make_shared<std::atomic<int64_t>>(kReserve - 1);
  rig.options().RoomEvery = 200ms;
  rig.options().DiskSpace = [free](const fs::path&) -> Result<Space> { return Space{free->load(), int64_t{1} << 40}; };
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "disk-full"; }));
  const Time since = rig.status().LastSync;
  free->store(int64_t{3} << 30);
  ASSERT_TRUE(rig.waitSynced(since));
  EXPECT_EQ(rig.status().Free, int64_t{3} << 30);
  EXPECT_EQ(rig.status().Error, "");
  rig.stop();
  rig.expectArchiveIsMailbox();
}

// Large messages on a disk with room above the reserve for two and a half of them: each is
// measured before it is written, so the download stops at the reserve's edge (not a batch past it)
// and goes on once there is room.
TEST(MailSync, TheReserveHoldsMessageByMessage) {
  SyncRig rig;
  constexpr int64_t kSize = 1'200'000;
  for (int i = 0; i < 5; ++i) rig.mail().add(TestMessage(i, kSize), {"INBOX"});
  auto room = std::make_shared<std::atomic<int64_t>>(kSize * 5 / 2);
  rig.options().DiskSpace = testing::FillingDisk(rig.dir(), room);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "disk-full"; }));
  const int64_t written = testing::MessageFileBytes(rig.dir());
  EXPECT_LE(written, room->load()) << "the reserve was crossed";
  EXPECT_GE(written, kSize) << "what fits is written";
  EXPECT_TRUE(rig.status().Error.starts_with("paused: ")) << rig.status().Error;
  room->store(int64_t{1} << 34);
  const Time since = rig.status().LastSync;
  rig.engine().SyncNow({testing::kEmail});
  ASSERT_TRUE(rig.waitSynced(since));
  rig.stop();
  rig.expectArchiveIsMailbox();
}

// A survey's figure kept from another time (5 MB a message) gives way to what the archive holds as
// the messages arrive: what is still to download is reckoned from their own sizes.
TEST(MailSync, WhatIsStillToDownloadComesFromTheArchivesOwnSizes) {
  SyncRig rig;
  for (int i = 0; i < 150; ++i) rig.mail().add(TestMessage(i, 500), {"INBOX"});
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE((*st)->Set("surveyedSize", "5000000"));
    ASSERT_TRUE((*st)->Close());
  }
  // The downloads after the hundredth wait until the figure was read.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> served{0};
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages/[^/]+", 20, [&, base, released](const fakegoogle::Request& req, fakegoogle::Call&) {
    if (++served > 100) released.wait();
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  rig.options().Fetchers = 1;
  rig.start();
  const bool seen = rig.waitFor([](const AccountStatus& s) { return s.Done >= 100 && s.Needed > 0 && s.Needed < 1'000'000; });
  const AccountStatus s = rig.status();
  go.set_value();
  ASSERT_TRUE(seen) << "still to download: " << s.Needed << " after " << s.Done;
  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  rig.expectArchiveIsMailbox();
}

TEST(MailSync, AFolderInAMessageFilesPlaceIsSetAsideAndTheMessageStored) {
  SyncRig rig;
  auto ids = seed(rig, 6);
  const fs::path place = rig.messageFile(ids[2]);
  ASSERT_TRUE(MakeDirs(place, 0755));
  ASSERT_TRUE(WriteFileAtomic(place / "kept.txt", "someone's own file"));
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  AccountStatus s = rig.status();
  EXPECT_EQ(s.State, "idle");
  EXPECT_EQ(s.Error, "");
  rig.stop();
  rig.expectArchiveIsMailbox();
  // What stood there is kept beside the message, with what it held, and named once in the log.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(place.parent_path())) {
    if (e.path().filename().string().starts_with(ids[2] + ".eml.set-aside-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*ReadFile(aside[0] / "kept.txt"), "someone's own file");
  const std::string rel = place.lexically_relative(rig.dir()).generic_string();
  const std::string line = fmt::format("me@example.com: a folder stood in the place of the message file {}: set aside as {}",
                                       rel, aside[0].filename().string());
  EXPECT_EQ(std::ranges::count(rig.log().lines(), line), 1) << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));

  // A later pass finds the message in place and sets nothing more aside.
  rig.syncOnce();
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(place.parent_path())) n += e.path().filename().string().find(".set-aside-") != std::string::npos;
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(std::ranges::count(rig.log().lines(), line), 1);
}

// Message files changed after their save (emptied, other bytes, a link to a file outside) are
// named and downloaded again while Gmail has the message; one Gmail no longer has stays as it is.
TEST(MailSync, AChangedMessageFileIsDownloadedAgainWhileGmailHasIt) {
  SyncRig rig;
  auto ids = seed(rig, 6);
  rig.syncOnce();
  ASSERT_TRUE(rig.mail().remove(ids[3]));
  rig.syncOnce();
  const fs::path outside = rig.root() / "outside.eml";
  const std::string planted = "From: x@example.org\r\nSubject: planted\r\n\r\nnot from Gmail\r\n";
  ASSERT_TRUE(WriteFileAtomic(outside, planted));
  fs::resize_file(rig.messageFile(ids[0]), 0);
  ASSERT_TRUE(WriteFileAtomic(rig.messageFile(ids[1]), "garbage"));
  fs::remove(rig.messageFile(ids[2]));
  fs::create_symlink(outside, rig.messageFile(ids[2]));
  const fs::path gone = rig.dir() / [&] {
    for (const auto& e : rig.entries()) {
      if (e.ID == ids[3]) return e.Path;
    }
    return std::string();
  }();
  fs::resize_file(gone, 0);

  rig.google().clearLog();
  rig.start();
  const auto has = [&](std::string_view prefix) {
    return std::ranges::any_of(rig.log().lines(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const std::string again = "me@example.com: downloaded again from Gmail 3 messages whose file had changed since it was saved";
  const std::string named = "me@example.com: history: 4 message files have changed since they were saved: ";
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) { return s.State == "idle" && rig.log().has(again) && has(named); }))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  rig.stop();
  for (int i : {0, 1, 2}) EXPECT_EQ(rig.google().count("GET", ".*/messages/" + ids[i]), 1) << i;
  EXPECT_EQ(rig.google().count("GET", ".*/messages/" + ids[3]), 0);
  rig.expectArchiveIsMailbox({ids[3]});
  EXPECT_FALSE(fs::is_symlink(rig.messageFile(ids[2])));
  EXPECT_EQ(*ReadFile(outside), planted);
  EXPECT_EQ(fs::file_size(gone), 0u);  // Gmail has it no more: left as it is
}

// The message view refuses a file changed since its save and has it downloaded again.
TEST(MailSync, TheViewOfAChangedMessageFileRefusesItAndHasItDownloadedAgain) {
  SyncRig rig;
  auto ids = seed(rig, 3);
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  // The history task looked at every file when the sync ended: this change is seen by the view.
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) { return !IsZero(s.History.Last); }));
  const fs::path file = rig.messageFile(ids[1]);
  fs::resize_file(file, 0);
  auto v = rig.engine().Message({testing::kEmail, ids[1]});
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().text().starts_with(file.string() + " has changed since it was saved (0 bytes, ")) << v.error().text();
  const std::string again = "me@example.com: downloaded again from Gmail 1 message whose file had changed since it was saved";
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return rig.log().has(again); }));
  EXPECT_TRUE(rig.engine().Message({testing::kEmail, ids[1]}));
  rig.stop();
  EXPECT_EQ(*ReadFile(file), rig.mail().message(ids[1])->raw);
}

TEST(MailSync, ProviderRefusalsAreRetriedToTheSameEndState) {
  SyncRig rig;
  auto ids = seed(rig, 12);
  rig.google().inject("GET", ".*/messages/" + ids[1], fakegoogle::Fault::Status(429, "1"));
  rig.google().inject("GET", ".*/messages/" + ids[2],
                      fakegoogle::Fault::Google(403, "rateLimitExceeded", "Quota exceeded for quota metric", "1"));
  rig.google().inject("GET", ".*/messages/" + ids[3], fakegoogle::Fault::Status(503, "1"));
  rig.google().inject("GET", ".*/profile", fakegoogle::Fault::Status(500));
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
}

// Thirty refusals without Retry-After in a row on the downloads: each refused call backs off on
// its own from 1 s, doubling, so the sync is downloading again seconds after Gmail lets calls
// through, and the account's "refusing" goes with the first call that succeeds, long before the
// downloads end.
TEST(MailSync, RefusalsWithoutRetryAfterEndSoonAndTheirErrorWithTheFirstCallThrough) {
  using namespace std::chrono_literals;
  SyncRig rig;
  seed(rig, 3);
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages/[0-9a-f]+", 20, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    std::this_thread::sleep_for(200ms);  // the downloads after the refusals take seconds
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  constexpr int kFresh = 200;
  for (int i = 0; i < kFresh; ++i) rig.mail().add(TestMessage(100 + i), {"INBOX"});
  fakegoogle::Fault refused = fakegoogle::Fault::Status(429);
  refused.times = 30;
  rig.google().inject("GET", ".*/users/me/messages/[0-9a-f]+", refused);
  rig.google().clearLog();
  const auto start = std::chrono::steady_clock::now();
  rig.engine().SyncNow({testing::kEmail});
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Error.starts_with("Gmail is refusing requests for now"); }));
  auto downloaded = [&] {
    int n = 0;
    for (const auto& r : rig.google().log()) {
      n += r.status == 200 && r.method == "GET" && r.path.find("/users/me/messages/") != std::string::npos;
    }
    return n;
  };
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return downloaded() > 0; }));
  const auto through = std::chrono::steady_clock::now();
  EXPECT_LT(through - start, 20s) << "the refusals held the downloads back";
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Error.empty(); }));
  EXPECT_LT(downloaded(), kFresh / 2) << "the error stayed while the downloads went on";
  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  rig.expectArchiveIsMailbox();
}

}  // namespace
}  // namespace ambervale::engine
