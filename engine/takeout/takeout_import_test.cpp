// The Takeout import against the fake Google: Takeouts written in Takeout's own mbox form from the
// fake mailbox (loose and zipped), imported into a real archive by the running engine.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <fstream>
#include <thread>
#include <map>
#include <set>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "archive/export/mbox.h"
#include "base/file.h"
#include "base/writer.h"
#include "takeout/takeout.h"
#include "testing/sync_rig.h"
#include "testing/takeout_archives.h"

namespace ambervale::engine {
namespace {
using testing::filesWritten;
using testing::kEmail;
using testing::SyncRig;
using testing::TempDir;
using testing::TestMessage;
namespace fs = std::filesystem;

// One message as a Takeout holds it.
struct TakeoutMessage {
  std::string id;  // hex; "" writes a From line without a usable id
  std::string thread;
  std::vector<std::string> labels;  // display names
  std::string raw;
  int64_t date = 1764583200000;  // ms
};

std::string mbox(const std::vector<TakeoutMessage>& ms) {
  StringWriter w;
  for (const auto& m : ms) {
    EXPECT_TRUE(archive::writeMboxMessage(w, m.raw, m.id.empty() ? "none" : m.id, m.thread, m.labels,
                                          FromUnixMillis(m.date)));
  }
  return w.out;
}

void writeText(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
  ASSERT_TRUE(f.good()) << p;
}

// The fake mailbox's message as its Takeout shows it.
TakeoutMessage fromGmail(SyncRig& rig, const std::string& id, const std::map<std::string, std::string>& names) {
  auto m = *rig.mail().message(id);
  return {m.id, m.threadId, archive::takeoutLabels(m.labels, names), m.raw, m.internalDate};
}

// Keeps the mail loop from syncing, so what the archive holds is the import's work alone.
void holdSync(SyncRig& rig) {
  fakegoogle::Fault f = fakegoogle::Fault::Google(400, "badRequest", "held by the test");
  f.times = -1;
  rig.google().inject("GET", ".*/users/me/profile", f);
}

std::map<std::string, archive::Entry> rows(SyncRig& rig) {
  std::map<std::string, archive::Entry> out;
  for (auto& e : rig.entries()) out.emplace(e.ID, e);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

bool hasLine(SyncRig& rig, std::string_view prefix) {
  for (const auto& l : rig.log().lines()) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

std::string importLine(SyncRig& rig) {
  for (const auto& l : rig.log().lines()) {
    if (l.starts_with(std::string(kEmail) + ": Takeout: ")) return l;
  }
  return "";
}

// Runs an import and waits until its summary is in the log (or its error on the account).
void import(SyncRig& rig, const std::vector<fs::path>& paths) {
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  auto r = rig.engine().ImportTakeout({kEmail, {paths.begin(), paths.end()}});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) {
    return s.State != "importing" && s.State != "starting" && (hasLine(rig, std::string(kEmail) + ": Takeout") ||
                                                                !s.Error.empty());
  }));
}

TEST(TakeoutImport, FillsTheArchiveFromATakeoutOfTheMailbox) {
  SyncRig rig;
  const std::string work = rig.mail().labelId("Work");
  const std::map<std::string, std::string> names = {{work, "Work"}};
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    std::vector<std::string> ls = {"INBOX"};
    if (i % 3 == 0) ls.push_back(work);
    if (i % 4 == 1) ls.push_back("UNREAD");
    // Some raws end in an empty line of their own: the stored file keeps it.
    ids.push_back(rig.mail().add(TestMessage(i) + (i % 5 == 2 ? "\r\n" : ""), ls));
  }
  // A thread of two in Gmail, and one of one whose message the Takeout holds without its id.
  const std::string pairA = rig.mail().add(TestMessage(20), {"INBOX"});
  const std::string pairThread = rig.mail().message(pairA)->threadId;
  const std::string pairB = rig.mail().add(TestMessage(21), {"INBOX"}, pairThread);
  const std::string lone = rig.mail().add(TestMessage(22), {"SENT"});
  const std::string loneThread = rig.mail().message(lone)->threadId;
  const std::string spam = rig.mail().add(TestMessage(23), {"SPAM"});

  // Already in the archive: one kept as it is, one only as deleted.
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st);
    auto m = *rig.mail().message(ids[0]);
    archive::MessageMeta kept{ids[0], m.threadId, m.labels, m.internalDate, "", "", false};
    ASSERT_TRUE((*st)->SaveMessage(m.raw, kept));
    archive::MessageMeta gone{ids[1], ids[1], {}, 1, "", "", true};
    ASSERT_TRUE((*st)->SaveMessage("Subject: as it was\r\n\r\nold\r\n", gone));
    (void)(*st)->Close();
  }
  const fs::path keptFile = rig.dir() / rows(rig)[ids[0]].Path;
  struct stat before {};
  ASSERT_EQ(::stat(keptFile.c_str(), &before), 0);

  std::vector<TakeoutMessage> first, second;
  for (size_t i = 0; i < ids.size(); ++i) (i < 6 ? first : second).push_back(fromGmail(rig, ids[i], names));
  second.push_back(fromGmail(rig, ids[5], names));  // in both mailboxes
  first.push_back(fromGmail(rig, pairA, names));
  // No longer in Gmail, in a thread Gmail no longer has: kept as deleted with the names that map.
  first.push_back({"aa01", "aa00", {"Inbox", "Work", "Category Social", "Holidays"}, TestMessage(30)});
  // No longer in Gmail, but its thread is: kept as deleted once another message matched.
  first.push_back({"aa02", pairThread, {"Archived"}, TestMessage(31)});
  // Without an id: matched through its thread when that holds exactly one Gmail message.
  TakeoutMessage viaThread{"", loneThread, {"Sent"}, rig.mail().message(lone)->raw};
  first.push_back(viaThread);
  first.push_back({"", pairThread, {"Inbox"}, TestMessage(33)});  // two in Gmail: not matched
  second.push_back(fromGmail(rig, spam, names));  // labelled Spam: left out

  TempDir tk;
  writeText(tk / "loose.mbox", mbox(first));
  takeout::testing::writeArchive(tk / "takeout-1.zip", takeout::testing::Format::Zip,
                                 {{"Takeout/Mail/All mail Including Spam and Trash.mbox", mbox(second)}});
  holdSync(rig);
  rig.start();
  import(rig, {tk / "loose.mbox", tk / "takeout-1.zip"});
  EXPECT_EQ(importLine(rig),
            "me@example.com: Takeout: 13 imported, 2 no longer in Gmail and kept as deleted, 2 already here, 1 "
            "spam left out, 1 that could not be matched and will be downloaded");
  EXPECT_EQ(rig.status().State, "retrying");  // the held sync after the import
  rig.stop();

  auto got = rows(rig);
  for (const std::string& id : ids) {
    ASSERT_TRUE(got.contains(id)) << id;
    const auto& e = got[id];
    auto m = *rig.mail().message(id);
    EXPECT_FALSE(e.Deleted) << id;
    if (id == ids[0]) {
      struct stat after {};
      ASSERT_EQ(::stat(keptFile.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "already here, yet written again";
    }
    EXPECT_EQ(e.Thread, m.threadId) << id;
    EXPECT_EQ(sorted(archive::SplitLabels(e.Labels)), sorted(m.labels)) << id;
    EXPECT_EQ(e.Date, m.internalDate) << id;
    EXPECT_EQ(*ReadFile(rig.dir() / e.Path), m.raw) << id;
  }
  EXPECT_EQ(got["aa01"].Thread, "aa00");
  EXPECT_TRUE(got["aa01"].Deleted);
  EXPECT_EQ(archive::SplitLabels(got["aa01"].Labels),
            (std::vector<std::string>{"INBOX", work, "CATEGORY_SOCIAL"}));
  EXPECT_TRUE(got["aa02"].Deleted);
  EXPECT_EQ(got["aa02"].Thread, pairThread);
  ASSERT_TRUE(got.contains(lone));
  EXPECT_EQ(archive::SplitLabels(got[lone].Labels), std::vector<std::string>{"SENT"});
  EXPECT_FALSE(got.contains(pairB));
  EXPECT_FALSE(got.contains(spam));
  EXPECT_EQ(got.size(), ids.size() + 4);

  // The usual sync then downloads what the Takeout lacked and puts the archive in line with Gmail.
  rig.google().clearFaults();
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  rig.expectArchiveIsMailbox({"aa01", "aa02"});
}

TEST(TakeoutImport, AnotherAccountsTakeoutKeepsNothing) {
  SyncRig rig;
  for (int i = 0; i < 3; ++i) rig.mail().add(TestMessage(i), {"INBOX"});
  std::vector<TakeoutMessage> foreign;
  for (int i = 0; i < 4; ++i) {
    foreign.push_back({fmt::format("bb0{}", i), fmt::format("bc0{}", i), {"Inbox"}, TestMessage(40 + i)});
  }
  TempDir tk;
  writeText(tk / "other.mbox", mbox(foreign));
  holdSync(rig);
  rig.start();
  import(rig, {tk / "other.mbox"});
  EXPECT_EQ(importLine(rig),
            "me@example.com: Takeout: 0 imported, 0 no longer in Gmail and kept as deleted, 0 already here, 0 spam "
            "left out");
  EXPECT_TRUE(rig.log().has(
      "me@example.com: none of the Takeout's messages is in me@example.com's Gmail, so its 4 messages were not "
      "kept: is it another account's Takeout?"));
  rig.stop();
  EXPECT_TRUE(rig.entries().empty());
}

TEST(TakeoutImport, AnImportCutShortIsTakenUpAgain) {
  SyncRig rig;
  std::vector<TakeoutMessage> a, b;
  for (int i = 0; i < 10; ++i) {
    const std::string id = rig.mail().add(TestMessage(i, 2000), {"INBOX"});
    (i < 5 ? a : b).push_back(fromGmail(rig, id, {}));
  }
  const std::string entryA = "Takeout/Mail/a.mbox", entryB = "Takeout/Mail/b.mbox";
  TempDir tk;
  const fs::path zip = tk / "takeout.zip";
  takeout::testing::writeArchive(zip, takeout::testing::Format::Zip, {{entryA, mbox(a)}, {entryB, mbox(b)}});
  // The start of the second mailbox's compressed bytes damaged: its reading fails after the first
  // was imported. Its local header gives the name's and the extra field's lengths before the name.
  std::string bytes = *ReadFile(zip);
  const size_t name = bytes.find(entryB);
  ASSERT_NE(name, std::string::npos);
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) | static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8; };
  const size_t data = name + u16(name - 4) + u16(name - 2);
  for (size_t i = data; i < data + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  writeText(tk / "damaged.zip", bytes);

  holdSync(rig);
  rig.start();
  import(rig, {tk / "damaged.zip"});
  EXPECT_TRUE(hasLine(rig, std::string(kEmail) + ": Takeout import stopped: damaged.zip: " + entryB + ": "));
  EXPECT_EQ(importLine(rig), "");
  rig.stop();
  EXPECT_EQ(rig.entries().size(), 5u);

  // Asked again, the import counts what its first run saved as its own.
  rig.start();
  import(rig, {zip});
  EXPECT_EQ(importLine(rig),
            "me@example.com: Takeout: 10 imported, 0 no longer in Gmail and kept as deleted, 0 already here, 0 spam "
            "left out");
  rig.stop();
  EXPECT_EQ(rig.entries().size(), 10u);
  rig.google().clearFaults();
  rig.syncOnce();
  rig.expectArchiveIsMailbox();
}

TEST(TakeoutImport, AFailedImportIsNamedAndStaysInTheStatus) {
  TempDir tk;
  writeText(tk / "bad.zip", "this is no zip file at all");
  writeText(tk / "a.mbox", mbox({{"cc01", "cc01", {}, TestMessage(1)}}));
  struct Case {
    fs::path path;
    bool full;  // the disk has no room
    std::string want;
  };
  for (const auto& c : {Case{tk / "bad.zip", false, "Takeout import stopped: bad.zip: "},
                        Case{tk / "a.mbox", true, "Takeout import stopped: paused: "}}) {
    SCOPED_TRACE(c.path.string());
    std::atomic<bool> full{false};  // before the rig: its engine may look at the disk while it stops
    SyncRig rig;
    rig.mail().add(TestMessage(2), {"INBOX"});
    rig.options().DiskSpace = [&](const fs::path&) -> Result<Space> {
      return Space{full ? 0 : int64_t{1} << 40, int64_t{1} << 41};
    };
    rig.start();
    ASSERT_TRUE(rig.waitSynced());
    full = c.full;
    const Time before = Clock::Real().now();
    ASSERT_TRUE(rig.engine().ImportTakeout({kEmail, {c.path}}));
    ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return hasLine(rig, std::string(kEmail) + ": " + c.want); }));
    // Room again: the sync after it succeeds, and the import's failure is still what the account shows.
    full = false;
    rig.engine().SyncNow({kEmail});
    ASSERT_TRUE(rig.waitSynced(before));
    EXPECT_TRUE(rig.status().Error.starts_with(c.want)) << rig.status().Error;
    EXPECT_EQ(rig.status().Words.Line, "Takeout import stopped");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(rig.status().Error.starts_with(c.want)) << rig.status().Error;
    EXPECT_EQ(rig.status().Words.Line, "Takeout import stopped");
  }
}

// A zip whose mailbox names 1,000 bytes and inflates to many large messages: the room is measured
// before each message is written, so the import stops at the reserve's edge, in words.
TEST(TakeoutImport, AZipThatInflatesPastItsSizeStopsAtTheReserve) {
  SyncRig rig;
  constexpr int64_t kSize = 1'200'000;
  std::vector<TakeoutMessage> ms;
  for (int i = 0; i < 8; ++i) {
    const std::string id = rig.mail().add(TestMessage(i, kSize), {"INBOX"});
    ms.push_back(fromGmail(rig, id, {}));
  }
  TempDir tk;
  const fs::path zip = tk / "takeout.zip";
  takeout::testing::writeArchive(zip, takeout::testing::Format::Zip, {{"Takeout/Mail/All mail.mbox", mbox(ms)}});
  // Every record of the entry's uncompressed size says 1,000 bytes.
  std::string bytes = *ReadFile(zip);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  int patched = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    put32(at + 24, 1000);
    ++patched;
  }
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    if (bytes.compare(at + 22, 4, std::string(4, '\0')) != 0) put32(at + 22, 1000);
  }
  for (size_t at = bytes.find("PK\x07\x08"); at != std::string::npos; at = bytes.find("PK\x07\x08", at + 4)) {
    put32(at + 12, 1000);
  }
  ASSERT_EQ(patched, 1);
  writeText(zip, bytes);
  auto sources = takeout::Sources({zip});
  ASSERT_TRUE(sources) << sources.error().text();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].Size, 1000);

  auto room = std::make_shared<std::atomic<int64_t>>(kSize * 5 / 2);
  rig.options().DiskSpace = testing::FillingDisk(rig.dir(), room);
  holdSync(rig);
  rig.start();
  import(rig, {zip});
  EXPECT_TRUE(hasLine(rig, std::string(kEmail) + ": Takeout import stopped: paused: "))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
  const int64_t written = testing::MessageFileBytes(rig.dir());
  EXPECT_LE(written, room->load()) << "the reserve was crossed";
  EXPECT_GE(written, kSize) << "what fits is written";
}

TEST(TakeoutImport, SpamIsImportedWhenTheAccountKeepsIt) {
  SyncRig rig;
  rig.keepSpam(true);
  const std::string ham = rig.mail().add(TestMessage(1), {"INBOX"});
  const std::string spam = rig.mail().add(TestMessage(2), {"SPAM", "UNREAD"});
  TempDir tk;
  writeText(tk / "all.mbox", mbox({fromGmail(rig, ham, {}), fromGmail(rig, spam, {})}));
  holdSync(rig);
  rig.start();
  import(rig, {tk / "all.mbox"});
  EXPECT_EQ(importLine(rig),
            "me@example.com: Takeout: 2 imported, 0 no longer in Gmail and kept as deleted, 0 already here, 0 spam "
            "left out");
  rig.stop();
  auto got = rows(rig);
  EXPECT_EQ(sorted(archive::SplitLabels(got[spam].Labels)), (std::vector<std::string>{"SPAM", "UNREAD"}));
}

TEST(TakeoutImport, RequestsThatCannotStart) {
  SyncRig rig;
  TempDir tk;
  writeText(tk / "a.mbox", mbox({{"cc01", "cc01", {}, TestMessage(1)}}));
  ASSERT_EQ(::mkfifo((tk / "pipe.mbox").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tk / "zero.mbox");
  fs::create_symlink(tk / "loop2.mbox", tk / "loop1.mbox");
  fs::create_symlink(tk / "loop1.mbox", tk / "loop2.mbox");
  fs::create_symlink("/proc/self/environ", tk / "environ.mbox");
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  struct Case {
    std::string email;
    std::vector<fs::path> paths;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kEmail, {tk / "a.mbox", tk / "missing.mbox"}, (tk / "missing.mbox").string() + " is not there"},
      {"nobody@example.com", {tk / "a.mbox"}, "no account nobody@example.com"},
      {kEmail, {tk / "pipe.mbox"}, (tk / "pipe.mbox").string() + " is not a regular file"},
      {kEmail, {tk / "a.mbox", tk / "zero.mbox"}, (tk / "zero.mbox").string() + " is not a regular file"},
      {kEmail, {tk / "loop1.mbox"}, (tk / "loop1.mbox").string() + " is a loop of links that never reaches a file"},
      {kEmail, {tk / "a.mbox/x.mbox"}, (tk / "a.mbox/x.mbox").string() + " is not there"},
      {kEmail, {"/proc/self/environ"}, "/proc/self/environ is on the system's proc file system, which holds no files"},
      {kEmail, {tk / "a.mbox", tk / "environ.mbox"},
       (tk / "environ.mbox").string() + " is on the system's proc file system, which holds no files"},
      {kEmail, {"/sys/kernel"}, "/sys/kernel is on the system's sysfs file system, which holds no files"},
      // Never read against wherever the worker runs.
      {kEmail, {tk / "a.mbox", "Takeout/a.mbox"}, "Takeout/a.mbox is not a full path"},
      {kEmail, {"../a.mbox"}, "../a.mbox is not a full path"},
  };
  for (const auto& c : cases) {
    auto r = rig.engine().ImportTakeout({c.email, {c.paths.begin(), c.paths.end()}});
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // Paused: the account runs without a client.
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, true}));
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "paused"; }));
  auto r = rig.engine().ImportTakeout({kEmail, {tk / "a.mbox"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the account is not syncing: it needs to be signed in, with its folder there");
  rig.stop();

  // Configured without a folder.
  ASSERT_TRUE(writeAtomic(rig.root() / "support/config.json",
                          fmt::format(R"({{"archive":"{}","accounts":[{{"email":"{}"}}]}})",
                                      (rig.root() / "archive").string(), kEmail)));
  rig.start();
  r = rig.engine().ImportTakeout({kEmail, {tk / "a.mbox"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "choose where to keep the account first");
}


// A mailbox that stops being a file once the import has begun (here while it reads Gmail's
// labels): the stop names its path once.
TEST(TakeoutImport, AMailboxGoneWrongMidImportIsNamedOnce) {
  SyncRig rig;
  const std::string id = rig.mail().add(TestMessage(1), {"INBOX"});
  TempDir tk;
  const fs::path box = tk / "a.mbox";
  writeText(box, mbox({fromGmail(rig, id, {})}));
  std::atomic<bool> listed{false};
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages", 5, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    listed = true;
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  rig.google().route("GET", base + "/labels", 1, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    if (listed.exchange(false)) {
      fs::remove(box);
      EXPECT_EQ(::mkfifo(box.c_str(), 0600), 0);
    }
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  holdSync(rig);
  rig.start();
  import(rig, {box});
  const std::string want = "Takeout import stopped: " + box.string() + " is not a regular file";
  EXPECT_TRUE(rig.log().has(std::string(kEmail) + ": " + want));
}

TEST(TakeoutImport, APauseStopsARunningImportAtOnceAndAnActionMeanwhileAnswers) {
  SyncRig rig;
  // More than the messages a stop lets finish (those of the saves running), so that going on
  // to the end shows.
  constexpr int kMessages = 7000;
  std::vector<TakeoutMessage> all;
  std::vector<std::string> ids;
  for (int i = 0; i < kMessages; ++i) {
    ids.push_back(rig.mail().add(TestMessage(i, 200), {"INBOX"}));
    all.push_back(fromGmail(rig, ids.back(), {}));
  }
  TempDir tk;
  writeText(tk / "Takeout/Mail/all.mbox", mbox(all));
  holdSync(rig);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  ASSERT_TRUE(rig.engine().ImportTakeout({kEmail, {tk / "Takeout/Mail/all.mbox"}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (filesWritten(rig.dir()) < 300 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(filesWritten(rig.dir()), 300);
  // An action while the import writes answers, and the import goes on.
  ASSERT_TRUE(rig.engine().Act({.messages = {{kEmail, ids[0]}}, .action = "star"}));
  EXPECT_TRUE(rig.mail().message(ids[0])->labels.size() == 2u);

  const int64_t asked = filesWritten(rig.dir());
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, true}));
  const int64_t answered = filesWritten(rig.dir());
  EXPECT_EQ(rig.status().State, "paused");
  // Only the saves already running finished: at most a few batches, never the rest of the import.
  EXPECT_LE(answered - asked, 2000) << "written between the pause and its answer";
  EXPECT_LT(answered, kMessages);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(filesWritten(rig.dir()), answered) << "written after the pause was answered";
  rig.stop();
  // What it wrote has its rows, and the import waits for the resume.
  EXPECT_EQ(static_cast<int64_t>(rig.entries().size()), answered);
  EXPECT_EQ(rig.state("takeoutImport"), "paused");

  // The resume goes on with it by itself, past the messages already here, also after a restart.
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "paused"; }));
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, false}));
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return !importLine(rig).empty(); }));
  // Its count is the whole import's: what it saved before the pause is its own, not already here.
  EXPECT_EQ(importLine(rig), fmt::format("me@example.com: Takeout: {} imported, 0 no longer in Gmail and kept as deleted, "
                                         "0 already here, 0 spam left out",
                                         count(kMessages)));
  EXPECT_FALSE(rig.log().has(std::string(kEmail) + ": " + std::string(kImportUnfinished)));
  rig.stop();
  EXPECT_EQ(static_cast<int64_t>(rig.entries().size()), kMessages);
  EXPECT_EQ(rig.state("takeoutImport"), "");
  EXPECT_EQ(rig.state("takeoutPaths"), "");
  EXPECT_EQ(rig.state("takeoutDone"), "");
}

// A pause while the import lists Gmail, and a resume once its Takeout is gone: the resumed import
// says why it stopped, and the start after that tells of an unfinished import instead of trying again.
TEST(TakeoutImport, APausedImportWhoseTakeoutIsGoneStopsAtTheResume) {
  SyncRig rig;
  const std::string id = rig.mail().add(TestMessage(1), {"INBOX"});
  TempDir tk;
  const fs::path box = tk / "a.mbox";
  writeText(box, mbox({fromGmail(rig, id, {})}));
  std::atomic<bool> hold{true};
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages", 5, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    if (hold) {
      fakegoogle::Response busy;
      busy.status = 503;
      busy.body = "{}";
      return busy;
    }
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  holdSync(rig);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  ASSERT_TRUE(rig.engine().ImportTakeout({kEmail, {box}}));
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "importing" && s.Phase == "Listing Gmail"; }));
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, true}));
  rig.stop();
  EXPECT_EQ(rig.state("takeoutImport"), "paused");
  fs::remove(box);

  hold = false;
  rig.google().clearFaults();
  rig.start();
  Time before = Clock::Real().now();
  ASSERT_TRUE(rig.engine().SetPaused({kEmail, false}));
  const std::string want = "Takeout import stopped: " + box.string() + " is not there";
  ASSERT_TRUE(rig.waitSynced(before));
  EXPECT_TRUE(rig.log().has(std::string(kEmail) + ": " + want));
  EXPECT_EQ(rig.status().Error, want);
  EXPECT_EQ(rig.status().Words.Line, "Takeout import stopped");
  rig.stop();
  EXPECT_EQ(rig.state("takeoutImport"), "1");
  before = Clock::Real().now();
  rig.start();
  ASSERT_TRUE(rig.waitSynced(before));
  EXPECT_EQ(rig.status().Error, std::string(kImportUnfinished));
  EXPECT_EQ(rig.status().Words.Line, "Takeout import stopped");
}

// After an import cut short (files written, their rows not, as a kill leaves them) the start reads
// the files in and the full comparison marks the Takeout mail Gmail never had as deleted without
// calling it gone from Gmail; the same Takeout imported again counts what the cut-short run saved
// as its own work and the rest as already here.
TEST(TakeoutImport, AfterAnImportCutShortEverythingCountsByWhatTheArchiveHolds) {
  SyncRig rig;
  std::vector<TakeoutMessage> box;
  for (int i = 0; i < 3; ++i) box.push_back(fromGmail(rig, rig.mail().add(TestMessage(i), {"INBOX"}), {}));
  // Never in this Gmail, in threads Gmail does not have.
  box.push_back({"dd01", "dd01", {"Inbox"}, TestMessage(10)});
  box.push_back({"dd02", "dd00", {"Archived"}, TestMessage(11)});
  TempDir tk;
  writeText(tk / "all.mbox", mbox(box));
  fs::create_directories(rig.dir() / "mail/2025/12");
  for (const TakeoutMessage* m : {&box[0], &box[3], &box[4]}) {
    ASSERT_TRUE(writeAtomic(rig.dir() / "mail/2025/12" / (m->id + ".eml"), m->raw));
  }
  {
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->Set("takeoutImport", "1"));
    (void)(*st)->Close();
  }
  // The first start reads them in and is stopped before its comparison with Gmail; the next does it.
  holdSync(rig);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  EXPECT_TRUE(rig.log().has("me@example.com: 3 message files the index did not count were read in"));
  rig.stop();
  rig.google().clearFaults();
  const Time before = Clock::Real().now();
  rig.start();
  ASSERT_TRUE(rig.waitSynced(before));
  EXPECT_TRUE(rig.log().has("me@example.com: full sync done: 2 downloaded, 0 gone from Gmail"));
  rig.stop();
  EXPECT_EQ(rig.state("readIn"), "");
  auto got = rows(rig);
  EXPECT_TRUE(got["dd01"].Deleted);
  EXPECT_TRUE(got["dd02"].Deleted);
  EXPECT_FALSE(got[box[0].id].Deleted);

  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  ASSERT_TRUE(rig.engine().ImportTakeout({kEmail, {tk / "all.mbox"}}));
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus&) { return !importLine(rig).empty(); }));
  EXPECT_EQ(importLine(rig),
            "me@example.com: Takeout: 3 imported, 0 no longer in Gmail and kept as deleted, 2 already here, 0 spam "
            "left out");
  rig.stop();
  EXPECT_EQ(rig.entries().size(), 5u);
}

// The index on a file system of its own that fills while the import saves: the rows of its last
// saves and the reading-in at its stop fail, and their files are read in by the running worker
// once there is room, without a restart.
TEST(TakeoutImport, FilesAFullDiskLeftWithoutRowsAreReadInOnceThereIsRoom) {
  SyncRig rig;
  std::vector<TakeoutMessage> all;
  for (int i = 0; i < 2000; ++i) all.push_back(fromGmail(rig, rig.mail().add(TestMessage(i, 200), {"INBOX"}), {}));
  TempDir tk;
  writeText(tk / "all.mbox", mbox(all));
  const fs::path index = rig.dir() / "index.nosync";
  fs::create_directories(index);
  if (::mount("tmpfs", index.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") != 0) {
    GTEST_SKIP() << "no small file system for the index: mount: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{index};
  const fs::path filler = index / "filler";
  // Fills it when the import lists Gmail: from then on no row fits.
  std::atomic<bool> filled{false};
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages", 5, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    if (!filled.exchange(true)) {
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      const std::string block(1 << 16, 'x');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  holdSync(rig);
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.State == "retrying"; }));
  ASSERT_TRUE(rig.engine().ImportTakeout({kEmail, {tk / "all.mbox"}}));
  // The rounds after it find the disk full too (the sync's first write fails).
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) {
    return s.State == "disk-full" && hasLine(rig, std::string(kEmail) + ": Takeout import stopped: ");
  })) << ::testing::PrintToString(rig.log().lines());
  ASSERT_TRUE(hasLine(rig, std::string(kEmail) + ": reading the files the index does not count: "));
  const int64_t files = filesWritten(rig.dir());
  const int64_t counted = rig.status().Counts.Messages;
  ASSERT_GT(files, counted) << "every saved file has its row: the disk filled too late";

  // Room again: the next round reads them in.
  fs::remove(filler);
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) { return s.Counts.Messages == files; }))
      << ::testing::PrintToString(rig.log().lines());
  EXPECT_TRUE(rig.log().has(
      fmt::format("{}: {} message files the index did not count were read in", kEmail, files - counted)));
  rig.stop();
  EXPECT_EQ(static_cast<int64_t>(rig.entries().size()), files);
}


}  // namespace
}  // namespace ambervale::engine
