/*
 * Checks which account folders may be used, made or waited for, how claims are written and judged,
 * and how a missing index is made again. Some tests call the folder functions directly or reach
 * the engine's own methods through internals(). The others start an engine from a written
 * config.json. Those about waiting drive it with a fake clock: they let the account fall asleep,
 * advance ten seconds and see whether another account object has taken its place, which is the
 * sign that the wait ended.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/folders/folders.h"
#include "engine/internal.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::LogLines;
using testing::TempDir;

// The engine holds pointers to the clock and the log's sink, so e is declared last and destroyed
// first.
struct FolderRig {
  TempDir tmp;
  LogLines log;
  FakeClock clock;
  std::unique_ptr<Engine> e;
  FolderRig() {
    Options o;
    o.Support = tmp / "support";
    o.Log = log.sink();
    o.Clk = &clock;
    auto made = Engine::New(std::move(o));
    if (!made) {
      // A fatal ASSERT cannot be used in a constructor, so the failure is recorded and e stays
      // null.
      ADD_FAILURE() << made.error().text();
      return;
    }
    e = std::move(*made);
  }
  // A started engine over the support folder whose one account keeps its archive in dir.
  std::unique_ptr<Engine> started(const std::string& archive, const fs::path& dir) {
    // The doubled braces are format's escape for literal ones. The paths go into the JSON
    // unescaped, so they must hold no quotes or backslashes. The rig's own engine stays unstarted
    // over the same support folder.
    EXPECT_TRUE(writePrivate(tmp / "support/config.json",
                             fmt::format(R"({{"archive":"{}","accounts":[{{"email":"a@example.com","dir":"{}"}}]}})",
                                         archive, dir.string())));
    Options o;
    o.Support = tmp / "support";
    o.Log = log.sink();
    o.Clk = &clock;
    auto made = Engine::New(o);
    EXPECT_TRUE(made);
    if (!made) return nullptr;
    (*made)->Start(Context::Unbounded());
    return std::move(*made);
  }
  // Dates the claim by the fake clock; a negative ago puts it in the future.
  void ownedBy(const fs::path& folder, std::string machine, std::string name, std::chrono::minutes ago) {
    Owner o{std::move(machine), std::move(name), clock.now() - ago};
    ASSERT_TRUE(writeAtomic(folder / "ambervale-owner.json", EncodeOwner(o, true)));
  }
};

TEST(Chosen, FullPathOfAnExistingFolder) {
  TempDir tmp;
  ASSERT_TRUE(writeAtomic(tmp / "file", "x"));
  struct Case {
    std::string in, want;
  };
  // An empty want stands for success. The empty input must be refused before its first character
  // is read, and its message therefore starts with a space.
  for (const auto& c : {Case{"rel", "rel is not a full path"}, Case{"", " is not a full path"},
                        Case{(tmp / "gone").string(), (tmp / "gone").string() + " is not there"},
                        Case{(tmp / "file").string(), (tmp / "file").string() + " is not a folder"},
                        Case{tmp.path().string(), ""}}) {
    SCOPED_TRACE(c.in);
    auto r = chosen(c.in);
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
  }
}

TEST(Ready, MissingFoldersAndTheArchiveRoot) {
  FolderRig rig;
  const fs::path root = rig.tmp / "home/Ambervale";
  // Only the root's parent is made here: ready() makes a missing root just when the folder above
  // it exists.
  ASSERT_TRUE(MakeDirs(rig.tmp / "home", 0700));
  // The account folder is missing, the root too: the root is made, the store makes the rest.
  ASSERT_TRUE(internals(*rig.e).ready(root / "a@b.c", root));
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // Missing folder whose parent exists: ready, nothing made.
  ASSERT_TRUE(internals(*rig.e).ready(root / "x@y.z", root));
  EXPECT_FALSE(std::filesystem::exists(root / "x@y.z"));
  // A folder on a disk that is not there: the parent is named.
  auto gone = internals(*rig.e).ready(rig.tmp / "disk/Ambervale/a@b.c", root);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), (rig.tmp / "disk/Ambervale").string() +
                                     " is not there: is its disk connected? The sync starts again by itself once it is");
  // The missing parent is not the configured root, so neither it nor the disk folder above it may
  // be made.
  EXPECT_FALSE(std::filesystem::exists(rig.tmp / "disk"));
}

// A folder that held the archive must still hold it (its mail folder): missing, or there without it,
// it is named as not there and nothing is made; one that never held it is made as before.
TEST(Ready, AFolderThatHeldTheArchive) {
  FolderRig rig;
  const fs::path root = rig.tmp / "Ambervale";
  // Three states are set up: kept has its mail folder, empty exists without one, and gone is never
  // made.
  ASSERT_TRUE(MakeDirs(root / "kept@b.c/mail", 0700));
  ASSERT_TRUE(MakeDirs(root / "empty@b.c", 0700));
  const std::string tail = " is not there: is its disk connected? The sync starts again by itself once it is";
  struct Case {
    std::string name;
    bool held;
    std::string want;
  };
  // The gone and empty folders appear twice, so that the held flag alone turns the refusal into a
  // pass.
  for (const auto& c : {Case{"kept@b.c", true, ""}, Case{"gone@b.c", true, (root / "gone@b.c").string() + tail},
                        Case{"empty@b.c", true, (root / "empty@b.c").string() + tail}, Case{"gone@b.c", false, ""},
                        Case{"empty@b.c", false, ""}}) {
    SCOPED_TRACE(c.name + (c.held ? " held" : ""));
    auto r = internals(*rig.e).ready(root / c.name, root, c.held);
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
  }
  // This covers the unheld cases too: ready() let those folders through but made and wrote nothing
  // itself.
  EXPECT_FALSE(std::filesystem::exists(root / "gone@b.c"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "empty@b.c"));

  // The settings know it by the folder that held it: a new folder has held nothing yet.
  AccountConfig ac{.Email = "a@b.c", .Dir = (root / "kept@b.c").string()};
  EXPECT_FALSE(heldArchive(ac));
  EXPECT_TRUE(markHeld(ac));
  EXPECT_TRUE(heldArchive(ac));
  // The second call finds the folder already recorded, so there is no change to save.
  EXPECT_FALSE(markHeld(ac));
  // A final slash still names the same folder, so the record must survive it.
  ac.Dir += "/";
  EXPECT_TRUE(heldArchive(ac));
  // Held still names the old folder, and that no longer matches Dir.
  ac.Dir = (root / "elsewhere").string();
  EXPECT_FALSE(heldArchive(ac));
}

TEST(Ready, ExternalDiskPlacesAreNeverCreated) {
  struct Case {
    const char* parent;
    bool external;
  };
  // The answer comes from the path's text alone, so none of these places has to exist. "/mnt/" is
  // there for its final slash, and "/" because it is its own parent.
  for (auto [parent, external] : {Case{"/media/ann", true}, Case{"/run/media/ann", true}, Case{"/media", true},
                                  Case{"/mnt", true}, Case{"/Volumes", true}, Case{"/mnt/", true},
                                  Case{"/home/ann", false}, Case{"/media/ann/disk", false}, Case{"/", false}}) {
    SCOPED_TRACE(parent);
    EXPECT_EQ(externalDiskRoot(parent), external);
  }
  FolderRig rig;
  // The missing folder's parent is the archive root itself, which would be made elsewhere;
  // directly below /mnt it is refused.
  auto r = internals(*rig.e).ready("/mnt/ambervale-test-missing/a@b.c", "/mnt/ambervale-test-missing");
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists("/mnt/ambervale-test-missing"));
}

TEST(Ready, AnotherComputersFreshClaim) {
  FolderRig rig;
  const fs::path dir = rig.tmp / "acct";
  ASSERT_TRUE(MakeDirs(dir, 0700));
  struct Case {
    std::string machine, name;
    std::chrono::minutes ago;
    std::string want;
  };
  const std::string keeping =
      " is keeping this folder ({}): two computers writing one folder would overwrite each other. "
      "It is taken over here by itself an hour after that computer stops, or remove the account there";
  // The message is built from the rounded age, in the form the engine's duration text has: 59
  // minutes is "59m0s".
  auto text = [&](std::string who, std::string ago) { return who + fmt::format(fmt::runtime(keeping), ago + " ago"); };
  // The limit itself still counts: at 60 minutes the folder is refused, at 61 it is free. A claim
  // ten minutes ahead is refused and reads "-10m0s ago". This computer's own record passes at 1
  // minute and at 600.
  for (const auto& c : {Case{"ffff", "studio", 59min, text("studio", "59m0s")},
                        Case{"ffff", "studio", 60min, text("studio", "1h0m0s")},
                        Case{"ffff", "studio", 61min, ""}, Case{"ffff", "", 5min, text("another computer", "5m0s")},
                        Case{"ffff", "studio", -10min, text("studio", "-10m0s")},
                        Case{internals(*rig.e).me().machine, "here", 1min, ""}, Case{internals(*rig.e).me().machine, "here", 600min, ""}}) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.ago.count()));
    rig.ownedBy(dir, c.machine, c.name, c.ago);
    // No held argument is given, so the folder needs no mail folder and the claim alone decides.
    auto r = internals(*rig.e).ready(dir, rig.tmp.path());
    EXPECT_EQ(r ? "" : r.error().text(), c.want);
  }
  // A claim that cannot be parsed counts as none, so it does not lock the folder.
  ASSERT_TRUE(writeAtomic(dir / "ambervale-owner.json", "not json"));
  EXPECT_TRUE(internals(*rig.e).ready(dir, rig.tmp.path()));
}

TEST(Machine, MadeOnceAndReadBack) {
  FolderRig rig;
  Owner me = internals(*rig.e).me();
  // Sixteen random bytes make 32 hex digits.
  EXPECT_EQ(me.machine.size(), 32u);
  EXPECT_EQ(me.machine.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(me.name.ends_with(".local"));
  auto text = ReadFile(rig.tmp / "support/machine.json");
  ASSERT_TRUE(text);
  // The file must match the compact form byte for byte, which is why the next check has no space
  // after the colon.
  EXPECT_EQ(*text, EncodeOwner(me, false));
  EXPECT_NE(text->find("\"seen\":\"0001-01-01T00:00:00Z\""), std::string::npos);
  Options o;
  o.Support = rig.tmp / "support";
  // A second engine over the same support folder has to read the identity back; a new random one
  // would differ.
  auto again = Engine::New(o);
  ASSERT_TRUE(again);
  EXPECT_EQ(internals(**again).me().machine, me.machine);

}

TEST(Claim, WritesThisComputersRecordInUTC) {
  FolderRig rig;
  const fs::path dir = rig.tmp / "acct";
  ASSERT_TRUE(MakeDirs(dir, 0700));
  // The 750 ms tell rounding down from rounding to nearest: the record must say 09:15:00, not
  // 09:15:01.
  rig.clock.set(Time{std::chrono::seconds(1769850900)} + 750ms);  // 2026-01-31T09:15:00.75Z
  static_cast<AccountHost&>(*rig.e).claim(dir);  // as an account's history task claims it
  auto o = ParseOwner(*ReadFile(dir / "ambervale-owner.json"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->machine, internals(*rig.e).me().machine);
  EXPECT_NE(ReadFile(dir / "ambervale-owner.json")->find("\"seen\": \"2026-01-31T09:15:00Z\""), std::string::npos);
  // The claim is seconds old but this computer's own, so it is no other owner.
  EXPECT_FALSE(internals(*rig.e).otherOwner(dir));
}

TEST(OpenStore, AFreshIndexOverMailFilesAsksForARebuild) {
  TempDir tmp;
  FakeClock clock;
  // The mail is in place before the first open, so the index is fresh while mail/ already lists
  // the entry "2026".
  ASSERT_TRUE(MakeDirs(tmp / "with/mail/2026/01", 0700));
  ASSERT_TRUE(writeAtomic(tmp / "with/mail/2026/01/abc.eml", "Subject: x\r\n\r\ny"));
  auto with = openStore(tmp / "with", clock);
  ASSERT_TRUE(with) << with.error().text();
  EXPECT_EQ(*(*with)->Get("rebuild"), "1");
  auto without = openStore(tmp / "without", clock);
  ASSERT_TRUE(without);
  // Opening made an empty mail folder here, and that alone must not ask for a rebuild. A key that
  // was never set reads as empty text, not as an error.
  EXPECT_EQ(*(*without)->Get("rebuild"), "");
  (void)(*with)->Close();
  (void)(*without)->Close();
}

TEST(FolderWait, AnAccountWhoseFolderComesBackStartsByItself) {
  FolderRig rig;
  const fs::path disk = rig.tmp / "disk";
  // The archive root "/x" is not the parent of this folder, so the engine may not make the missing
  // disk folder and has to wait.
  auto e = rig.started("/x", disk / "Ambervale/a@example.com");
  ASSERT_TRUE(e);
  AccountStatus s = e->Status().Accounts[0];
  EXPECT_EQ(s.State, "unavailable");
  EXPECT_EQ(s.Words.Line, "Waiting for its folder");
  // Kept to compare with later: the account is replaced, not revived, when its folder returns.
  auto waiting = internals(*e).running("a@example.com");
  // The account must be asleep before the clock moves; a sleep begun after the advance would wait
  // for ten seconds that never come.
  rig.clock.waitForSleepers(1);
  rig.clock.advance(10s);  // a look while the disk is still away changes nothing
  // Asleep again means that the look is over, so the comparison below cannot run too early.
  rig.clock.waitForSleepers(1);
  EXPECT_EQ(internals(*e).running("a@example.com"), waiting);
  // Only the parent comes back; the account's own folder is made when its store opens.
  ASSERT_TRUE(MakeDirs(disk / "Ambervale", 0700));
  rig.clock.advance(10s);
  // A stand-in ("starting") holds the account's place while the old one ends: wait for the new one.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The limit is in real time, as the fake clock moves only when told.
  while ((internals(*e).running("a@example.com") == waiting || e->Status().Accounts[0].State == "starting") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(rig.log.has("a@example.com: its folder is back"));
  s = e->Status().Accounts[0];
  EXPECT_EQ(s.State, "signed-out");  // it opened its folder; no token yet
  // The claim shows that the account took the folder over after opening it.
  EXPECT_TRUE(std::filesystem::exists(disk / "Ambervale/a@example.com/ambervale-owner.json"));
  e->Stop();
}

TEST(Rebuild, ReadsTheFolderWithProgressThenLogsAndCounts) {
  FolderRig rig;
  const fs::path dir = rig.tmp / "Ambervale/a@example.com";
  ASSERT_TRUE(MakeDirs(dir / "mail/2026/12", 0700));
  // 450 is no multiple of 200, so the last report, at 400, stays distinct from the total.
  for (int i = 0; i < 450; ++i) {
    ASSERT_TRUE(writeAtomic(dir / fmt::format("mail/2026/12/m{}.eml", i),
                            fmt::format("From: a@example.org\r\nSubject: {}\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\nbody\r\n", i)));
  }
  auto e = rig.started((rig.tmp / "Ambervale").string(), dir);
  ASSERT_TRUE(e);
  auto a = internals(*e).running("a@example.com");  // signed out: its store is open and no task runs
  ASSERT_TRUE(a && a->store());
  // Opening the store over these files set the mark; nothing has acted on it yet.
  EXPECT_EQ(*a->store()->Get("rebuild"), "1");
  // Called from the test itself, so it has finished when the status is read.
  ASSERT_TRUE(a->rebuild());
  AccountStatus s = a->Status();
  EXPECT_EQ(s.Phase, "Reading the folder");
  EXPECT_EQ(s.State, "syncing");
  EXPECT_EQ(s.Done, 400);  // reported every 200 files
  EXPECT_EQ(s.Total, 450);
  EXPECT_EQ(s.Counts.Messages, 450);
  EXPECT_TRUE(rig.log.has("a@example.com: made the index again from the folder: 450 messages, 0 of them as its "
                          "history recorded"));
  e->Stop();
}

TEST(FolderWait, EachLookUsesTheArchiveRootAsConfiguredThen) {
  FolderRig rig;
  const fs::path root = rig.tmp / "Mail";
  // At first neither the parent nor "/x" as its root lets the folder be made, so the account
  // waits.
  auto e = rig.started("/x", root / "a@example.com");
  ASSERT_TRUE(e);
  auto waiting = internals(*e).running("a@example.com");
  EXPECT_EQ(waiting->Status().State, "unavailable");
  // The folder's parent becomes the archive root and goes away again: a missing root is made.
  ASSERT_TRUE(MakeDirs(root, 0700));
  ASSERT_TRUE(e->SetArchive({root}));
  // remove() throws on a folder with something in it, so this also shows that nothing was made
  // there meanwhile.
  std::filesystem::remove(root);
  rig.clock.waitForSleepers(1);
  rig.clock.advance(10s);
  while (internals(*e).running("a@example.com") == waiting) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(rig.log.has("a@example.com: its folder is back"));
  // The look made the root again, which ready() does only for the configured one; with the "/x" of
  // the start the account would still be waiting.
  EXPECT_TRUE(std::filesystem::is_directory(root));
  e->Stop();
}

TEST(FolderWait, StoppingEndsTheWait) {
  FolderRig rig;
  ASSERT_TRUE(writePrivate(rig.tmp / "support/config.json",
                           R"({"archive":"/x","accounts":[{"email":"a@example.com","dir":"/nowhere/here/a"}]})"));
  Options o;
  o.Support = rig.tmp / "support";
  o.Clk = &rig.clock;
  auto e = Engine::New(o);
  ASSERT_TRUE(e);
  (*e)->Start(Context::Unbounded());
  // Makes sure that Stop() meets the account in the middle of its wait.
  rig.clock.waitForSleepers(1);
  (*e)->Stop();
  // The clock was never advanced, so only the stop can have ended the sleep.
  EXPECT_EQ(rig.clock.sleepers(), 0);
  EXPECT_EQ((*e)->Status().Accounts[0].Error, "the archive could not be opened");
}

}  // namespace
}  // namespace ambervale::engine
