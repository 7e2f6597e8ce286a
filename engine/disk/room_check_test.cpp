/*
 * Runs a started engine on a small archive in a temporary folder and checks what it answers about
 * disk room and what its exports leave behind. StoreRig saves the messages, writes a config that
 * points at them and starts the engine with a disk probe that reports whatever free figure the
 * test has set. Tests then call Room, ExportTakeout or ExportMbox and read the reply, the
 * account's status, the captured log or the files. A Takeout is written in the background, so a
 * test waits for its state or its log line before it looks at the result.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "archive/store.h"
#include "base/file.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/internal.h"
#include "testing/engine_support.h"
#include "testing/wait.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using ambervale::testing::WaitUntil;
using testing::LogLines;
using testing::TempDir;

// The same number as the reserve, 2,000,000,000 bytes and so not 2 × 2^30; texts such as "2.0 GB"
// below rest on that.
constexpr int64_t kGiB2 = kReserve;

// A started engine with one account whose folder holds an archive; it is not signed in, so its
// store is open and nothing syncs.
struct StoreRig {
  // Members are destroyed in reverse order, so the engine, declared last, goes first, while the
  // log, the mutex and the folder it uses still exist.
  TempDir tmp;
  LogLines log;
  std::mutex mu;
  // 2^40 bytes, far above the reserve, so a test that does not set it has room for everything.
  int64_t free = int64_t{1} << 40;
  std::vector<fs::path> measured;  // guarded by mu
  std::unique_ptr<Engine> e;
  fs::path dir() { return tmp / "archive/me@example.com"; }
  StoreRig() {
    {
      // Filled and closed in a block of its own, so the test has let go of the store before the
      // engine opens the same folder.
      auto st = archive::Store::Open(dir());
      EXPECT_TRUE(st);
      for (int n = 0; n < 3; ++n) {
        archive::MessageMeta m;
        // The ids come out as a0, a1 and a2; each message is the only one in its thread.
        m.ID = fmt::format("{:x}", 0xa0 + n);
        m.Thread = m.ID;
        m.Labels = {"INBOX"};
        m.Date = 1767225600000 + n;
        // Three bodies of 1000 characters plus their headers are what lets a test count on more
        // than 3000 bytes.
        EXPECT_TRUE((*st)->SaveMessage(fmt::format("Subject: {}\r\n\r\n{}\r\n", n, std::string(1000, 'x')), m));
      }
      (void)(*st)->Close();
    }
    // The address is in mixed case here and the tests ask for it in other cases too. Log lines
    // show it as spelled here, while the folder has it in lower case. Doubled braces are how fmt
    // writes a single one.
    EXPECT_TRUE(writePrivate(tmp / "support/config.json",
                             fmt::format(R"({{"archive":"{}","accounts":[{{"email":"Me@Example.com","dir":"{}"}}]}})",
                                         (tmp / "archive").string(), dir().string())));
    Options o;
    o.Support = tmp / "support";
    o.Exports = tmp / "exports/made";
    o.Log = log.sink();
    // Captures this, so the rig must stay where it was built while the engine runs. The lock keeps
    // the list whole when calls come from more than one thread.
    o.DiskSpace = [this](const fs::path& p) -> Result<Space> {
      std::lock_guard l(mu);
      measured.push_back(p);
      return Space{free, free};
    };
    auto made = Engine::New(std::move(o));
    // The text after << is built only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(made) << made.error().text();
    e = std::move(*made);
    e->Start(Context::Unbounded());
  }
  // Runs before any member is destroyed, which matters because the disk probe reaches into mu,
  // measured and free.
  ~StoreRig() { e->Stop(); }
  // The stored bytes as the status counts them; index 0 is the rig's only account.
  int64_t bytes() { return e->Status().Accounts[0].Counts.Bytes; }
};

// A disk is named by where it is mounted: the highest folder above the path on its device.
TEST(Room, TheDiskIsNamedByItsMountPoint) {
  // The root has no part left to climb from, so it is its own answer.
  EXPECT_EQ(mountPoint("/"), fs::path("/"));
  const fs::path tmp = fs::temp_directory_path();
  // The path ending in "." checks the tidying of the text before the climb; /proc/self lies on a
  // file system other than the root's.
  for (const fs::path& p : {tmp, tmp / ".", fs::path("/proc/self")}) {
    SCOPED_TRACE(p.string());
    const fs::path m = mountPoint(p);
    EXPECT_EQ(device(m).value(), device(p).value());
    // The root has no parent to compare with. Elsewhere a parent on another device proves that the
    // climb could not have gone higher.
    if (m != "/") {
      EXPECT_NE(device(m.parent_path()).value(), device(m).value());
    }
    // /proc/self seen from /proc is "self"; a path outside m would begin with "..".
    const auto rel = p.lexically_normal().lexically_relative(m);
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << m;  // m is p or above it
  }
  EXPECT_EQ(mountPoint("/proc/self"), fs::path("/proc"));
  // A path that cannot be examined comes back unchanged.
  EXPECT_EQ(mountPoint("/no/such/folder"), fs::path("/no/such/folder"));
}

TEST(Room, BackupAndExportKeepTheReserve) {
  StoreRig rig;
  const int64_t bytes = rig.bytes();
  ASSERT_GT(bytes, 3000);
  // Only usb is made; the folder asked about lies two levels below it and does not exist.
  fs::create_directories(rig.tmp / "usb");
  struct Case {
    std::string what;
    int64_t free;
    bool ok;
    // The opening words of the expected message, empty where the answer is ok.
    std::string lead;
    bool begins;  // a backup goes ahead and waits for room; an export checks and refuses at its start
  };
  // The edge is exact: with bytes + reserve free, the copy leaves just the reserve and passes, and
  // one byte less fails. The same shortage is then asked of an export, whose answer differs in its
  // words and in begins.
  for (const auto& c : {Case{"backup", bytes + kGiB2, true, "", true},
                        Case{"backup", bytes + kGiB2 - 1, false, "A backup of this account needs", true},
                        Case{"export", bytes + kGiB2 - 1, false, "The Takeout needs", false},
                        Case{"export", int64_t{1} << 40, true, "", true}}) {
    SCOPED_TRACE(c.what + " " + std::to_string(c.free));
    rig.free = c.free;
    auto r = rig.e->Room({.email = "ME@example.com", .what = c.what, .folder = (rig.tmp / "usb/new/deeper").string()});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->ok, c.ok);
    EXPECT_EQ(r->free, static_cast<uint64_t>(c.free));
    EXPECT_EQ(r->needed, static_cast<uint64_t>(bytes));
    EXPECT_EQ(r->reserve, static_cast<uint64_t>(kGiB2));
    EXPECT_EQ(r->begins, c.begins);
    // Free and reserve are told apart however close they are.
    const auto [free, reserve] = humanBytesApart(c.free, kGiB2);
    if (c.ok) {
      EXPECT_EQ(r->title, "");
      EXPECT_EQ(r->message, "");
    } else if (!c.begins) {
      // The title names the mount point of the disk, not the folder that was asked about.
      EXPECT_EQ(r->title, "The disk at " + mountPoint(rig.tmp.path()).string() + " has too little room");
      EXPECT_EQ(r->message, c.lead + " about " + humanBytes(bytes) +
                                ", and that disk has " + free + " free. ambervale leaves " + reserve +
                                " free on a disk, so the export cannot begin there. Free some space there, or choose a "
                                "disk with more room.");
    } else {
      EXPECT_EQ(r->title, "The disk at " + mountPoint(rig.tmp.path()).string() + " may not have room");
      EXPECT_EQ(r->message, c.lead + " about " + humanBytes(bytes) +
                                ", and that disk has " + free + " free. ambervale stops before it leaves less than " +
                                reserve + " free, and goes on once there is room.");
    }
    // Measured on the nearest folder that exists.
    std::lock_guard l(rig.mu);
    // The list grows with each case, so only its last entry belongs to this call.
    EXPECT_EQ(rig.measured.back(), rig.tmp / "usb");
  }
  // Below the reserve nothing can be saved there: said plainly.
  rig.free = 30'000'000;
  auto tiny =
      rig.e->Room({.email = "ME@example.com", .what = "backup", .folder = (rig.tmp / "usb/new/deeper").string()});
  ASSERT_TRUE(tiny) << tiny.error().text();
  EXPECT_FALSE(tiny->ok);
  EXPECT_EQ(tiny->title, "The disk at " + mountPoint(rig.tmp.path()).string() + " has no room");
  EXPECT_EQ(tiny->message,
            "That disk has only 30.0 MB free, less than the 2.0 GB ambervale always leaves free, so nothing can be "
            "saved there until more space is freed. Choose a disk with more room.");
  // A backup that merely does not fit may begin and wait, but not one on a disk that is under the
  // reserve from the start.
  EXPECT_FALSE(tiny->begins);
  // Different figures in each number field would show up a swap, and the text compared also fixes
  // the names and order of the keys.
  EXPECT_EQ(ToJSON(engine::Room{false, 5, 6, 7, "t", "m", false}).dump(),
            R"({"ok":false,"free":5,"needed":6,"reserve":7,"title":"t","message":"m","begins":false})");
}

TEST(Room, LocationTakeoutAndWhatItCannotAnswer) {
  StoreRig rig;
  // The account is not signed in and nothing has measured its mailbox, so the test plants the
  // figure a survey would store.
  internals(*rig.e).running("me@example.com")->updateStatus([](AccountStatus& s) { s.Needed = 4096; });
  // A folder that already holds this account's archive is adopted: nothing needed.
  auto adopt = rig.e->Room({.email = "me@example.com", .what = "location", .folder = (rig.tmp / "archive").string()});
  ASSERT_TRUE(adopt);
  EXPECT_EQ(ToJSON(*adopt).dump(), R"({"ok":true,"free":0,"needed":0,"reserve":0,"title":"","message":"","begins":true})");
  // The same disk: only the mailbox's measured size.
  fs::create_directories(rig.tmp / "elsewhere");
  auto same = rig.e->Room({.email = "me@example.com", .what = "location", .folder = (rig.tmp / "elsewhere").string()});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->needed, 4096u);
  // Another disk: the current folder's size too, and its own lead-in.
  if (fs::is_directory("/dev/shm") && !sameDisk("/dev/shm", rig.tmp.path())) {
    rig.free = kReserve;  // at the reserve: room for nothing more
    auto other = rig.e->Room({.email = "me@example.com", .what = "location", .folder = "/dev/shm"});
    ASSERT_TRUE(other);
    // The folder is measured again here, so the sum holds only while its files keep their sizes
    // between the two walks.
    EXPECT_EQ(other->needed, 4096u + static_cast<uint64_t>(*treeSize(rig.dir())));
    EXPECT_TRUE(other->message.starts_with("Moving this mailbox there needs about ")) << other->message;
    // What it counts, which the account page's figure of its mail does not.
    EXPECT_NE(other->message.find(" (its folder as it is, " + humanBytes(*treeSize(rig.dir())) +
                                  " with the index and history, and about 4.1 kB still to download), "),
              std::string::npos)
        << other->message;
    // The move checks the room for the archive before it begins: short of that, nothing offers to
    // go ahead, and the words say why it cannot begin.
    EXPECT_FALSE(other->begins);
    EXPECT_EQ(other->title, "The disk at /dev/shm has too little room");
    EXPECT_NE(other->message.find("so the move cannot begin there. Free some space there, or choose a disk with more room."),
              std::string::npos)
        << other->message;
    // Room for the archive but not for what is still to download: the move begins, the sync waits.
    rig.free = kReserve + *treeSize(rig.dir());
    auto tight = rig.e->Room({.email = "me@example.com", .what = "location", .folder = "/dev/shm"});
    ASSERT_TRUE(tight);
    // Free space less the reserve equals the folder's size exactly, while needed is 4096 bytes
    // more: not ok, yet the move may begin.
    EXPECT_FALSE(tight->ok);
    EXPECT_TRUE(tight->begins);
    EXPECT_EQ(tight->title, "The disk at /dev/shm may not have room");
    // Ample room again, so that the Takeout checks below do not depend on whether this block ran.
    rig.free = int64_t{1} << 40;
  }
  // A Takeout: the size of its mailboxes, on the account's own disk.
  ASSERT_TRUE(WriteFileAtomic(rig.tmp / "All mail.mbox", "From 1@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: a\n\nb\n"));
  auto tk = rig.e->Room(
      {.email = "me@example.com", .what = "takeout", .folder = "", .paths = {(rig.tmp / "All mail.mbox").string()}});
  ASSERT_TRUE(tk) << tk.error().text();
  EXPECT_EQ(tk->needed, fs::file_size(rig.tmp / "All mail.mbox"));
  {
    std::lock_guard l(rig.mu);
    EXPECT_EQ(rig.measured.back(), rig.dir());
  }
  fs::create_directories(rig.tmp / "empty");
  // A folder without a mailbox in it is an error, not a need of 0 bytes.
  EXPECT_FALSE(rig.e->Room(
      {.email = "me@example.com", .what = "takeout", .folder = "", .paths = {(rig.tmp / "empty").string()}}));

  struct Case {
    std::string email, what, want;
  };
  // The wanted texts are raw strings, so \n in them is a backslash and an n: the error quotes the
  // kind with escapes and stays on one line.
  for (const auto& c : {Case{"me@example.com", "bogus", R"(room for "bogus"?)"},
                        Case{"me@example.com", "a\"b\n", R"(room for "a\"b\n"?)"},
                        Case{"nobody@example.com", "backup", "no account nobody@example.com"}}) {
    auto r = rig.e->Room({.email = c.email, .what = c.what, .folder = rig.tmp.path().string()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// Takes a fresh status at each call, so it can be polled until the background export ends.
std::string exportState(StoreRig& rig) { return rig.e->Status().Accounts[0].Export.State; }

TEST(ExportTakeout, WritesTheArchiveInTheBackgroundAndTellsTheOutcome) {
  StoreRig rig;
  fs::create_directories(rig.tmp / "out");
  // Contacts and settings are planted straight in the account's folder, where the export picks
  // them up beside the stored mail.
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "contacts.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n"));
  fs::create_directories(rig.dir() / "settings");
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "settings/vacation.json", "{}"));
  // Written after vacation.json but expected before it in the zip, so the order wanted below is
  // that of the names, not of creation.
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "settings/filters.json", "[]"));
  // Success here means only that the export was accepted; how it went shows later in the status.
  ASSERT_TRUE(rig.e->ExportTakeout({.email = "Me@Example.com", .path = (rig.tmp / "out").string(), .zipped = true}));
  ASSERT_TRUE(WaitUntil([&] { return exportState(rig) == "done"; }));
  auto ex = rig.e->Status().Accounts[0].Export;
  EXPECT_EQ(ex.Phase, "");
  EXPECT_EQ(ex.Error, "");
  const fs::path zip = ex.Path;
  EXPECT_EQ(zip.parent_path(), rig.tmp / "out");
  EXPECT_TRUE(zip.filename().string().starts_with("takeout-me@example.com-"));
  // The name ends in a time the test cannot foretell, so only its length is compared with that of
  // a sample name.
  EXPECT_EQ(zip.filename().string().size(), std::string("takeout-me@example.com-20260131-091500.zip").size());
  EXPECT_TRUE(rig.log.has("Me@Example.com: exported a Takeout to " + zip.string()));

  // libarchive converts entry names by the current LC_CTYPE, so they are read under UTF-8.
  // uselocale changes this thread alone and leaves the engine's threads as they were.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t old = uselocale(utf8);
  std::vector<std::string> entries;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_filename(a, zip.c_str(), 1 << 16), ARCHIVE_OK);
  // The entry belongs to the reader and is reused for the next header, so each name is copied into
  // a string at once.
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) entries.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  uselocale(old);
  // Mail comes first, then settings, then contacts. Other tests lean on this order when they stop
  // an export at its settings.
  EXPECT_EQ(entries, (std::vector<std::string>{"Takeout/Mail/All mail Including Spam and Trash.mbox",
                                                "Takeout/Mail/User Settings/filters.json",
                                                "Takeout/Mail/User Settings/vacation.json",
                                                "Takeout/Contacts/All Contacts/All Contacts.vcf"}));

  // One export at a time per account.
  internals(*rig.e).running("me@example.com")->updateStatus([](AccountStatus& s) { s.Export.State = "exporting"; });
  // The state was set by hand, as a real export of three small messages could end before a second
  // request came.
  auto busy = rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = false});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "an export is already under way");
  // Without this the next request would be refused as busy before its room was looked at.
  internals(*rig.e).running("me@example.com")->updateStatus([](AccountStatus& s) { s.Export.State = "done"; });

  // Too little room: refused, the status untouched.
  rig.free = rig.bytes() + kGiB2 - 1;
  auto full = rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = false});
  ASSERT_FALSE(full);
  // One byte short of fitting; the reserve plus a few thousand bytes still rounds to 2.0 GB with
  // one decimal.
  EXPECT_EQ(full.error().text(), "the export needs about " + humanBytes(rig.bytes()) + " and that disk has 2.0 GB free");
  // The path of the finished export is still there, so the refused request did not overwrite it.
  EXPECT_EQ(rig.e->Status().Accounts[0].Export.Path, zip.string());
  rig.free = int64_t{1} << 40;

  auto missing =
      rig.e->ExportTakeout({.email = "nobody@example.com", .path = (rig.tmp / "out").string(), .zipped = false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "nobody@example.com has no archive yet");
}

// Every export holds the whole mailbox: its files are 0600 and the folders it makes 0700, as the
// archive's own, whatever the umask lets through.
TEST(ExportTakeout, ExportsAreAsPrivateAsTheArchive) {
  struct Umask {
    // With 022 a file made with the usual 0666 would end as 0644, so 0600 has to come from the
    // export itself. The mask belongs to the whole process; the destructor puts it back even when
    // an ASSERT leaves the test early.
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umask;
  StoreRig rig;
  fs::create_directories(rig.tmp / "out");
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "contacts.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n"));
  // lstat looks at a link itself rather than its target; the mask drops the file type and keeps
  // the permission and special bits.
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  for (bool zipped : {true, false}) {
    SCOPED_TRACE(zipped ? "zip" : "folder");
    ASSERT_TRUE(rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = zipped}));
    ASSERT_TRUE(WaitUntil([&] { return exportState(rig) == "done"; }));
    const fs::path made = rig.e->Status().Accounts[0].Export.Path;
    EXPECT_EQ(modeOf(made), zipped ? 0600u : 0700u) << made;
    if (!zipped) {
      int files = 0;
      for (const auto& it : fs::recursive_directory_iterator(made)) {
        EXPECT_EQ(modeOf(it.path()), it.is_directory() ? 0700u : 0600u) << it.path();
        files += it.is_regular_file();
      }
      // At least the mailbox and the contacts, so the loop cannot pass by walking an empty folder.
      EXPECT_GE(files, 2);
    }
    // Clears "done", which would otherwise satisfy the next round's wait before its export had
    // ended.
    internals(*rig.e).running("me@example.com")->updateStatus([](AccountStatus& s) { s.Export.State = ""; });
  }
  // The reply itself carries the file's path, so there is no state to wait for.
  auto mbox = rig.e->ExportMbox({"me@example.com", ""});
  ASSERT_TRUE(mbox) << mbox.error().text();
  EXPECT_EQ(modeOf(mbox->first), 0600u);
  // The rig names this folder in its options but does not make it, so its mode comes from the
  // engine.
  EXPECT_EQ(modeOf(rig.tmp / "exports/made"), 0700u);
}

TEST(ExportTakeout, AFailureEndsFailedAndLeavesOnlyWhatWasThere) {
  StoreRig rig;
  fs::create_directories(rig.tmp / "out");
  // Stands in the target folder beforehand and must outlive the clearing up after a failed export.
  ASSERT_TRUE(WriteFileAtomic(rig.tmp / "out/mine.txt", "the user's"));
  // A settings file that cannot be read (a folder in its place), after the mail was written.
  const fs::path settings = rig.dir() / "settings/filters.json";
  // Linux lets a folder be opened for reading and fails at the read, which is why the expected
  // error says "read".
  fs::create_directories(settings / "x");
  for (bool zipped : {false, true}) {
    ASSERT_TRUE(
        rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = zipped}));
    ASSERT_TRUE(WaitUntil([&] { return exportState(rig) == "failed"; }));
    auto ex = rig.e->Status().Accounts[0].Export;
    // In words first, the system's text with its path after them.
    EXPECT_EQ(ex.Error, "it is a folder, not a file (read " + settings.string() + ": Is a directory)");
    EXPECT_FALSE(fs::exists(ex.Path));
    EXPECT_TRUE(rig.log.has("Me@Example.com: export: " + ex.Error));
    // Listing the whole folder would also show a leftover under another name, which the check of
    // Path alone would miss.
    std::vector<std::string> left;
    for (const auto& it : fs::directory_iterator(rig.tmp / "out")) left.push_back(it.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
    internals(*rig.e).running("me@example.com")->updateStatus([](AccountStatus& s) { s.Export.State = ""; });
  }
}

TEST(ExportTakeout, AMessageFileThatCannotBeReadIsLeftOutAndNamed) {
  StoreRig rig;
  fs::create_directories(rig.tmp / "out");
  auto st = internals(*rig.e).store("me@example.com");
  ASSERT_TRUE(st);
  const auto entries = *(*st)->Entries();
  const fs::path file = rig.dir() / entries[1].Path;
  // A fatal failure inside a helper ends only the helper; this macro makes it end the test too.
  // Two of the three messages stay readable.
  ASSERT_NO_FATAL_FAILURE(testing::PipeInPlaceOf(file));
  ASSERT_TRUE(rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = false}));
  ASSERT_TRUE(WaitUntil([&] { return exportState(rig) == "done"; }));
  auto ex = rig.e->Status().Accounts[0].Export;
  const std::string note = "1 message file could not be read and was left out: " + file.string() + " is not a regular file";
  // A state of "done" can carry text in Error: here it is a note about what was left out, not a
  // failure.
  EXPECT_EQ(ex.Error, note);
  EXPECT_TRUE(rig.log.has("Me@Example.com: exported a Takeout to " + ex.Path + "; " + note));
  EXPECT_TRUE(fs::exists(ex.Path));
}

TEST(ExportTakeout, ARestartOfTheAccountDoesNotEndIt) {
  StoreRig rig;
  fs::create_directories(rig.tmp / "out");
  ASSERT_TRUE(WriteFileAtomic(rig.dir() / "contacts.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n"));
  // A settings file that is a FIFO holds the export after its mail until the test writes to it.
  fs::create_directories(rig.dir() / "settings");
  const fs::path gate = rig.dir() / "settings/gate.json";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ASSERT_TRUE(rig.e->ExportTakeout({.email = "me@example.com", .path = (rig.tmp / "out").string(), .zipped = false}));
  // The path is in the status as soon as the request returns; the files below it are checked at
  // the end.
  const fs::path root = rig.e->Status().Accounts[0].Export.Path;
  // Keeping spam restarts the account: its store is closed and another one opened.
  const auto before = *internals(*rig.e).store("me@example.com");
  ASSERT_TRUE(rig.e->SetSpam({"me@example.com", true}));
  // A different store shows that the restart took place, and the export cannot have finished, as
  // nobody has yet written to the FIFO.
  ASSERT_NE(*internals(*rig.e).store("me@example.com"), before);
  // Opened once the export waits at the FIFO (never, should it have failed before).
  int fd = -1;
  for (int i = 0; i < 3000 && fd < 0; ++i) {
    // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so success
    // proves that the export has got there. A blocking open would hang the test if the export had
    // died. 3000 tries of 10 ms give it about 30 s.
    fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(fd, 0) << "the export never read its settings";
  // The close that follows gives the reader its end of file; without it the export would go on
  // waiting for more.
  ASSERT_TRUE(WriteAll(fd, "{}"));
  ::close(fd);
  bool exported = false;
  for (int i = 0; i < 3000 && !exported; ++i) {
    exported = rig.log.has("Me@Example.com: exported a Takeout to " + root.string());
    if (!exported) std::this_thread::sleep_for(10ms);
  }
  // Checked ahead of the result, so that a failed export shows its reason and not just that the
  // wait ran out.
  for (const auto& line : rig.log.lines()) EXPECT_FALSE(line.starts_with("Me@Example.com: export: ")) << line;
  ASSERT_TRUE(exported);
  EXPECT_EQ(*ReadFile(root / "Takeout/Mail/User Settings/gate.json"), "{}");
  // Contacts come after the settings, so this file was written after the store had been replaced.
  EXPECT_EQ(*ReadFile(root / "Takeout/Contacts/All Contacts/All Contacts.vcf"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
}

}  // namespace
}  // namespace ambervale::engine
