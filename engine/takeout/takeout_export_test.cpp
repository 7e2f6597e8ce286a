/*
 * Runs real exports into temporary folders and reads them back as a map from entry name to bytes,
 * so ZIP and folder results are checked by the same code. The first tests drive the ZIP sink and
 * the export target alone, with injected rename, write and sync errors. The later ones build an
 * account rig, take snapshots of it, damage its files and then compare the mbox, the file names
 * and the left-out note with what should remain. A finished export follows one order throughout:
 * begin the target, take its sink, create and write entries, close the sink, commit.
 */
#include <sys/stat.h>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/text.h"
#include "testing/account_rig.h"
#include "testing/forgetful_files.h"
#include "engine/history/snapshots.h"
#include "engine/takeout/takeout_sink.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::AccountRig;
using testing::TempDir;

// name → bytes of every entry of a ZIP file.
std::map<std::string, std::string> readZip(const fs::path& p) {
  // libarchive converts entry names through the thread's locale, so a name such as Café needs a
  // UTF-8 one to come back intact. The locale is made once and kept for the life of the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t old = uselocale(utf8);
  std::map<std::string, std::string> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // EXPECT rather than ASSERT, because gtest's fatal checks can't be used in a function that
  // returns a value.
  EXPECT_EQ(archive_read_open_filename(a, p.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  struct archive_entry* e = nullptr;
  // The loop ends at the end of the archive and also at a damaged header, so a broken ZIP shows up
  // as missing entries in the caller's comparison.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buf[1 << 14];
    // Zero ends the entry and a negative count is a read error; both stop the loop, leaving the
    // bytes read so far.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    out[archive_entry_pathname(e)] = data;
  }
  archive_read_free(a);
  // The earlier locale goes back only after the names have been read, and before the test
  // continues on this thread.
  uselocale(old);
  return out;
}

// name → bytes of every file below root.
std::map<std::string, std::string> readFolder(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& it : fs::recursive_directory_iterator(root)) {
    // Names are taken relative to root so that they match the entry names of a ZIP. Folders are
    // skipped, so an empty one goes unnoticed here.
    if (it.is_regular_file()) out[fs::relative(it.path(), root).string()] = *ReadFile(it.path());
  }
  return out;
}

// Makes the parent folders first, so a test can plant a file at any depth, and reduces the result
// to a bool for ASSERT_TRUE.
bool writeFileAtomicForTest(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  return WriteFileAtomic(p, data).has_value();
}

// The map keeps its keys sorted, so expected lists must be in byte order, not in the order the
// entries were written.
std::vector<std::string> names(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  for (const auto& [k, _] : m) out.push_back(k);
  return out;
}

TEST(ZipSink, EntriesOfUnknownSizeReadBackWithZip64Records) {
  TempDir t;
  const fs::path p = t / "x.zip";
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto sink = zipSink(fd, p);
  ASSERT_TRUE(sink) << sink.error().text();
  std::string big;
  // Yields 2,288,890 bytes of repetitive text, large enough to need many writes and regular enough
  // to deflate well.
  for (int i = 0; i < 200000; ++i) big += fmt::format("line {}\n", i);
  auto w = (*sink)->create("Takeout/Mail/big.mbox");
  ASSERT_TRUE(w);
  // Feeds the entry in 559 pieces, the last one short because substr stops at the end, so the sink
  // can't learn the entry's size from its first write.
  for (size_t at = 0; at < big.size(); at += 4096) ASSERT_TRUE((*w)->write(std::string_view(big).substr(at, 4096)));
  w = (*sink)->create("Takeout/Calendar/Caf\xc3\xa9.ics");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write("BEGIN:VCALENDAR\r\n"));
  // A name with parent steps is refused, and the refusal must not spoil the sink: the close below
  // still succeeds and the two good entries read back.
  EXPECT_FALSE((*sink)->create("Takeout/../../escape"));
  ASSERT_TRUE((*sink)->close());
  auto got = readZip(p);
  // Calendar sorts before Mail although big.mbox was created first.
  EXPECT_EQ(names(got), (std::vector<std::string>{"Takeout/Calendar/Caf\xc3\xa9.ics", "Takeout/Mail/big.mbox"}));
  EXPECT_EQ(got["Takeout/Mail/big.mbox"], big);
  // The first local header asks for version 4.5: its sizes live in a Zip64 record.
  auto raw = *ReadFile(p);
  // Thirty bytes is the fixed part of a ZIP local header, so the byte looked at below exists.
  ASSERT_GT(raw.size(), 30u);
  EXPECT_EQ(raw.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_GE(static_cast<unsigned char>(raw[4]), 45);
  EXPECT_LT(raw.size(), big.size() / 3);  // deflated
}

// renameat2 as FUSE, sshfs and NFS answer it: any flag is refused with EINVAL.
TEST(ZipSink, AFailedWriteNamesTheFileAndTheCause) {
  // Linux opens /dev/full normally but answers each write with ENOSPC, which gives a full disk
  // without filling one.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  auto sink = zipSink(fd, "/out/takeout-x.zip");
  ASSERT_TRUE(sink) << sink.error().text();
  Result<void> r;
  // A sink may hold bytes back, so the error can surface at create, write or close. Whichever step
  // reports it first ends up in r.
  if (auto w = (*sink)->create("Takeout/Mail/x.mbox"); !w) {
    r = std::unexpected(w.error());
  } else {
    std::string noise;
    // The unsigned product wraps around and gives scattered hex digits (0, then 9e3779b1, and so
    // on), about 1.6 MB that deflate can't shrink to a few bytes a buffer would swallow.
    for (int i = 0; i < 200000; ++i) noise += fmt::format("{:x}", static_cast<unsigned>(i * 2654435761u));
    r = (*w)->write(noise);
    // If buffering let the write succeed, closing is the last chance for the error to be reported.
    if (r) r = (*sink)->close();
  }
  ASSERT_FALSE(r);
  // Either prefix is right, since the failing step depends on the buffering; both must name the
  // path given to zipSink, not the device behind the descriptor.
  EXPECT_TRUE(r.error().text().starts_with("writing /out/takeout-x.zip: ") ||
              r.error().text().starts_with("finishing /out/takeout-x.zip: "))
      << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with(": No space left on device")) << r.error().text();
}

TEST(ExportTarget, ReplacesAnEarlierExportOnlyWhenComplete) {
  // Four runs: each kind of export on a disk that takes rename flags and on one that doesn't.
  for (bool plain : {false, true})
  for (bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "zip" : "folder");
    SCOPED_TRACE(plain ? "a disk refusing renameat2's flags" : "renameat2");
    TempDir t;
    const fs::path target = t / (zipped ? "takeout-x.zip" : "takeout-x");
    ambervale::testing::ForgetfulFiles files;
    // Any nonzero flag gets EINVAL while a plain rename passes, which forces commit onto its way
    // without flags.
    if (plain) files.refuseRename = [](const fs::path&, const fs::path&, unsigned flags) { return flags ? EINVAL : 0; };
    // One whole export run. With finish false it returns before close and commit, so the sink and
    // the target are destroyed with the work half done, as on an error.
    auto write = [&](std::string_view text, bool finish) -> Result<void> {
      auto target_ = ExportTarget::Begin(target, zipped);
      if (!target_) return std::unexpected(target_.error());
      auto sink = target_->sink();
      if (!sink) return std::unexpected(sink.error());
      auto w = (*sink)->create("Takeout/a.txt");
      if (!w) return std::unexpected(w.error());
      if (auto r = (*w)->write(text); !r) return r;
      if (!finish) return Fail("stopped on purpose");
      if (auto r = (*sink)->close(); !r) return r;
      return target_->commit();
    };
    auto contents = [&] { return zipped ? readZip(target) : readFolder(target); };
    ASSERT_TRUE(write("first", true));
    EXPECT_EQ(contents()["Takeout/a.txt"], "first");
    // The stopped run must leave the committed export readable under its final name.
    EXPECT_FALSE(write("second", false));
    EXPECT_EQ(contents()["Takeout/a.txt"], "first");
    ASSERT_TRUE(write("third", true));
    EXPECT_EQ(contents()["Takeout/a.txt"], "third");
    // Nothing but the export itself is left in the folder.
    std::vector<std::string> left;
    // The iterator also yields hidden names, so a partial left by any of the three runs would
    // break the comparison with a single name.
    for (const auto& it : fs::directory_iterator(t.path())) left.push_back(it.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{target.filename().string()});
  }
}

// Every file of an export, its folders and its final name go through the file-system seam: after
// a crash the target holds the earlier export or the whole new one, and a failed step is the
// answer.
TEST(ExportTarget, ACrashLeavesTheEarlierExportOrTheWholeNewOne) {
  // Ten runs: each kind of export with no fault and with each of the four named steps failing.
  for (bool zipped : {false, true})
  for (std::string failing : {"", "write", "sync", "rename", "syncFolder"}) {
    SCOPED_TRACE(zipped ? "zip" : "folder");
    SCOPED_TRACE(failing.empty() ? "nothing fails" : failing + " fails");
    TempDir t;
    const fs::path target = t / (zipped ? "takeout-x.zip" : "takeout-x");
    auto write = [&](std::string_view text) -> Result<void> {
      auto target_ = ExportTarget::Begin(target, zipped);
      if (!target_) return std::unexpected(target_.error());
      auto sink = target_->sink();
      if (!sink) return std::unexpected(sink.error());
      // Three files in different folders, so an export put together from two runs would show as
      // mixed contents.
      for (const char* name : {"Takeout/Mail/all.mbox", "Takeout/Contacts/all.vcf", "Takeout/a.txt"}) {
        auto w = (*sink)->create(name);
        if (!w) return std::unexpected(w.error());
        if (auto r = (*w)->write(text); !r) return r;
      }
      if (auto r = (*sink)->close(); !r) return r;
      return target_->commit();
    };
    auto contents = [&] { return zipped ? readZip(target) : readFolder(target); };
    // The earlier export is written before the fault hook exists, so it is complete whichever step
    // is set to fail.
    ASSERT_TRUE(write("first"));
    const auto first = contents();
    ambervale::testing::ForgetfulFiles files;
    // Every call of the chosen kind fails with EIO, not just the first. The empty name of the
    // fault-free run matches no step.
    files.fault = [&](std::string_view call, const fs::path&) { return call == failing ? EIO : 0; };
    auto r = write("second");
    // Must come before the target is read again, so that the checks judge what is left after the
    // loss and not what was merely written.
    files.forgetUnsynced();
    const auto now = contents();
    if (failing.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(now.at("Takeout/Mail/all.mbox"), "second");
      EXPECT_EQ(names(now), names(first));
      for (const auto& [name, bytes] : now) EXPECT_EQ(bytes, "second") << name;
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text().ends_with("Input/output error")) << r.error().text();
      EXPECT_EQ(names(now), names(first));
      // One file tells which export survived. Old and new are both allowed, because a step can
      // fail after the new export has taken the name; the loop below then demands the same
      // generation in every file.
      const std::string was = now.at("Takeout/a.txt");
      EXPECT_TRUE(was == "first" || was == "second") << was;
      for (const auto& [name, bytes] : now) EXPECT_EQ(bytes, was) << name;
    }
    // Holds after failures too: a run that reports an error must clear its partial work away.
    std::vector<std::string> left;
    for (const auto& it : fs::directory_iterator(t.path())) left.push_back(it.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{target.filename().string()});
  }
}

TEST(ExportTarget, APlainRenameThatFailsPutsTheEarlierExportBack) {
  TempDir t;
  const fs::path target = t / "takeout-x";
  // Planted directly rather than exported, so the rename count below starts with the run under
  // test.
  ASSERT_TRUE(writeFileAtomicForTest(target / "Takeout/a.txt", "first"));
  int renames = 0;
  Result<void> r;
  {
    // The block limits the injected faults to the export itself; r is declared outside so that the
    // outcome can be checked afterwards.
    ambervale::testing::ForgetfulFiles files;
    files.refuseRename = [](const fs::path&, const fs::path&, unsigned flags) { return flags ? EINVAL : 0; };
    // The earlier export moves aside; the new one then fails to take the name.
    files.fault = [&](std::string_view call, const fs::path& to) {
      // Counts just the renames whose destination is the target. The first is the new export
      // taking the name and gets EIO; the second, the earlier export moving back, has count 2 and
      // passes. Moving the earlier export aside goes to another name and isn't counted.
      return call == "rename" && to == target && ++renames == 1 ? EIO : 0;
    };
    auto work = ExportTarget::Begin(target, false);
    ASSERT_TRUE(work);
    auto sink = work->sink();
    ASSERT_TRUE(sink);
    // Nothing is written, so the new a.txt would be empty and can't be mistaken for the earlier
    // one's "first".
    ASSERT_TRUE((*sink)->create("Takeout/a.txt"));
    ASSERT_TRUE((*sink)->close());
    r = work->commit();
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "putting " + target.string() + " in place: Input/output error");
  // The error alone isn't enough: the earlier export must be back under its own name with its
  // bytes.
  EXPECT_EQ(*ReadFile(target / "Takeout/a.txt"), "first");
  std::vector<std::string> left;
  for (const auto& it : fs::directory_iterator(t.path())) left.push_back(it.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"takeout-x"});
}

// A history of two snapshots of an account with mail, labels, a deleted message, contacts and a
// settings file, and what the archive was at each.
struct TwoSnapshots {
  AccountRig rig;
  fs::path tree;
  Time older, newer;
  // With backup true the snapshots go to a separate tree that holds copies; otherwise they go to
  // the archive's own history, whose messages are read from the archive's files.
  explicit TwoSnapshots(bool backup) {
    tree = backup ? rig.root() / "usb/me@example.com" : rig.dir() / "history";
    rig.labels({{"INBOX", "INBOX", "system"}, {"Label_1", "Work", "user"}});
    // Message 0 alone carries the user label, so "Work" is expected once in the mbox of either
    // snapshot.
    rig.save(0, {"INBOX", "Label_1"});
    rig.save(1);
    rig.setting("vacation.json", R"({"enableAutoReply":false})");
    EXPECT_TRUE(WriteFileAtomic(rig.dir() / "contacts.vcf", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"));
    EXPECT_TRUE(*rig.backUp(tree, !backup));
    // The clock stands still during the backup, so this is exactly the time of the first snapshot.
    older = rig.clock().now();
    // Two hours keep the snapshots apart and leave room for a time between them, such as older +
    // 1h.
    rig.clock().advance(2h);
    rig.save(2);
    // Message 1 stays in the newer snapshot, marked as deleted. The older one therefore holds
    // messages 0 and 1, the newer one 0, 1 and 2.
    EXPECT_TRUE(rig.store().MarkDeleted({AccountRig::id(1)}));
    rig.setting("filters.json", "[]");
    EXPECT_TRUE(*rig.backUp(tree, !backup));
    newer = rig.clock().now();
  }
};

// Counts matches that don't overlap: "aa" is found twice in "aaaa". The sought text must not be
// empty, or the position would never advance.
int countOf(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; at += what.size()) ++n;
  return n;
}

TEST(ExportFromBackup, WritesTheTakeoutLayoutOfTheSnapshotAsked) {
  TwoSnapshots h(true);
  const fs::path out = h.rig.root() / "out";
  fs::create_directories(out);
  struct Case {
    std::string what;
    Time when;
    bool zipped;
    Time want;
  };
  // The newest snapshot not later than the asked time wins. At older + 1h the newer one, at older
  // + 2h, is still too late; a time equal to a snapshot's own picks that snapshot.
  for (const auto& c : {Case{"newest by the zero time", kZeroTime, true, h.newer},
                        Case{"between the two: the older", h.older + 1h, false, h.older},
                        Case{"exactly the newer", h.newer, false, h.newer}}) {
    SCOPED_TRACE(c.what);
    auto root = ExportFromBackup(h.tree, c.when, out, c.zipped);
    ASSERT_TRUE(root) << root.error().text();
    // The name carries the time of the snapshot found, not the time asked for, so the middle case
    // is named after the older one.
    EXPECT_EQ(*root, out / fmt::format("takeout-me@example.com-{}{}", localStamp(c.want), c.zipped ? ".zip" : ""));
    auto files = c.zipped ? readZip(*root) : readFolder(*root);
    const std::string& mbox = files["Takeout/Mail/All mail Including Spam and Trash.mbox"];
    const bool isNewer = c.want == h.newer;
    // The leading line break ties the match to the start of a line, so each exported message
    // counts once.
    EXPECT_EQ(countOf(mbox, "\nX-GM-THRID: "), isNewer ? 3 : 2);
    EXPECT_EQ(countOf(mbox, "Deleted in Gmail"), isNewer ? 1 : 0);
    EXPECT_EQ(countOf(mbox, "Work"), 1);
    EXPECT_NE(mbox.find("body 0"), std::string::npos);
    std::vector<std::string> want = {"Takeout/Contacts/All Contacts/All Contacts.vcf",
                                     "Takeout/Mail/All mail Including Spam and Trash.mbox",
                                     "Takeout/Mail/User Settings/vacation.json"};
    // Position 2 is just before vacation.json, which keeps the expected list sorted like the map.
    if (isNewer) want.insert(want.begin() + 2, "Takeout/Mail/User Settings/filters.json");
    EXPECT_EQ(names(files), want);
    EXPECT_EQ(files["Takeout/Mail/User Settings/vacation.json"], R"({"enableAutoReply":false})");
    EXPECT_EQ(files["Takeout/Contacts/All Contacts/All Contacts.vcf"], "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
  }
  // An hour before the first snapshot nothing qualifies, and the answer is an error rather than
  // the nearest snapshot.
  auto before = ExportFromBackup(h.tree, h.older - 1h, out, false);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "no snapshot in " + h.tree.string() + " from then");
}

TEST(ExportFromBackup, AnAccountFolderExportsItsHistoryWhoseFilesMayHaveMoved) {
  TwoSnapshots h(false);
  const fs::path out = h.rig.root() / "out";
  fs::create_directories(out);
  // A message file found in another month folder of the archive.
  const archive::Entry e = h.rig.state().entries[0];
  // The file keeps its id as its name and changes folder, so the path recorded for it no longer
  // leads to it.
  fs::create_directories(h.rig.dir() / "mail/1999/01");
  fs::rename(h.rig.dir() / e.Path, h.rig.dir() / "mail/1999/01" / (e.ID + ".eml"));
  // The account folder is passed, not its history: it has no snapshots folder of its own, so the
  // export steps down into history.
  auto root = ExportFromBackup(h.rig.dir(), kZeroTime, out, false);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->filename().string(), "takeout-me@example.com-" + localStamp(h.newer));
  auto files = readFolder(*root);
  // All three messages are there, the moved one and the one marked as deleted included.
  EXPECT_EQ(countOf(files["Takeout/Mail/All mail Including Spam and Trash.mbox"], "\nX-GM-THRID: "), 3);
}

TEST(ExportFromBackup, WhatTheTreeLostIsLeftOutAndNamed) {
  TwoSnapshots h(true);
  const fs::path out = h.rig.root() / "out";
  fs::create_directories(out);
  auto snap = *readSnapshot(h.tree, h.newer);
  // This settings file exists in the newer snapshot alone, which is why the export of the older
  // one below doesn't miss it.
  const std::string hash = snap.files.at("Mail/User Settings/filters.json");
  // File objects lie in a folder named after the first two characters of their hash.
  fs::remove(h.tree / "files" / hash.substr(0, 2) / (hash + ".gz"));
  // Message 1 belongs to both snapshots, so its loss shows in the export of either.
  const archive::Entry gone = h.rig.state().entries[1];
  fs::remove(objectPath(h.tree, gone));
  for (bool zipped : {true, false}) {
    SCOPED_TRACE(zipped ? "zip" : "folder");
    // A leftover value proves that the note is replaced and not added to.
    std::string missing = "stale";
    auto root = ExportFromBackup(h.tree, kZeroTime, out, zipped, &missing);
    ASSERT_TRUE(root) << root.error().text();
    // Messages are written before files, so the lost message is named first.
    EXPECT_EQ(missing, "2 parts are missing from the backup: message " + gone.ID + ", Mail/User Settings/filters.json");
    auto files = zipped ? readZip(*root) : readFolder(*root);
    EXPECT_FALSE(files.contains("Takeout/Mail/User Settings/filters.json"));
    EXPECT_TRUE(files.contains("Takeout/Mail/User Settings/vacation.json"));
    EXPECT_EQ(countOf(files["Takeout/Mail/All mail Including Spam and Trash.mbox"], "\nX-GM-THRID: "), 2);
  }
  std::string missing = "stale";
  ASSERT_TRUE(ExportFromBackup(h.tree, h.older, out, false, &missing));
  // The single loss also checks the singular wording.
  EXPECT_EQ(missing, "1 part is missing from the backup: message " + gone.ID);
  fs::remove_all(h.tree / "messages");  // nothing left of the mail, yet the rest is exported
  // Puts the settings object back under its old hash, so that the three messages are all that is
  // missing.
  ASSERT_TRUE(writeGzip(h.tree / "files" / hash.substr(0, 2) / (hash + ".gz"), "[]"));
  missing = "stale";
  auto root = ExportFromBackup(h.tree, kZeroTime, out, false, &missing);
  ASSERT_TRUE(root);
  EXPECT_EQ(missing, fmt::format("3 parts are missing from the backup: message {}, message {}, message {}",
                                 AccountRig::id(0), AccountRig::id(1), AccountRig::id(2)));
  EXPECT_EQ(readFolder(*root)["Takeout/Mail/User Settings/filters.json"], "[]");
}

TEST(ExportFromBackup, AHostileTreeWritesNothingOutsideTheExport) {
  TempDir t;
  const fs::path tree = t / "usb/me@example.com";
  const fs::path out = t / "out";
  fs::create_directories(out);
  const std::string hash(64, 'a');
  // A real object stands behind the hash, so a climbing key would have bytes to write if it were
  // let through.
  ASSERT_TRUE(writeGzip(tree / "files/aa" / (hash + ".gz"), "payload"));
  struct Case {
    std::string what, json;
  };
  // A bad key or id is left out of the snapshot as read; a bad account refuses the export.
  for (const auto& c : {
           Case{"a key climbing out", R"({"time":"2026-03-14T09:00:00Z","account":"me@example.com","files":{"../../x":")" + hash + R"("}})"},
           Case{"an id climbing out", R"({"time":"2026-03-14T09:00:00Z","account":"me@example.com","messages":[{"i":"../../x","d":1}]})"},
           Case{"an account climbing out", R"({"time":"2026-03-14T09:00:00Z","account":"../../evil"})"},
       }) {
    SCOPED_TRACE(c.what);
    // Snapshots and output are emptied for each case; otherwise an earlier case's snapshot or
    // export could decide the result.
    fs::remove_all(tree / "snapshots");
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_TRUE(writeGzip(tree / "snapshots/20260314T090000Z.json.gz", c.json));
    auto root = ExportFromBackup(tree, kZeroTime, out, false);
    if (root) {
      // The mbox is created even when no message is left, so it is the one file of an otherwise
      // empty export.
      EXPECT_EQ(names(readFolder(*root)), std::vector<std::string>{"Takeout/Mail/All mail Including Spam and Trash.mbox"});
    } else {
      // The account name is checked before the target is begun, so a refusal leaves not even a
      // partial behind.
      EXPECT_TRUE(fs::is_empty(out));
    }
    // Ties the outcome to the case: the bad account must fail and the other two must succeed.
    EXPECT_EQ(c.what == "an account climbing out", !root);
    EXPECT_FALSE(fs::exists(t / "x"));
    EXPECT_FALSE(fs::exists(t / "evil"));
  }
}

// The account's Takeout export as a folder at root, committed; what it left out in note.
void exportFolder(AccountRig& rig, const fs::path& root, std::string& note) {
  // A fatal check returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  fs::create_directories(root.parent_path());
  auto target = ExportTarget::Begin(root, false);
  ASSERT_TRUE(target) << target.error().text();
  auto sink = target->sink();
  ASSERT_TRUE(sink);
  // A null store makes the account export from the store it has open.
  auto r = rig.account().exportTakeout(Context::Unbounded(), **sink, nullptr, &note);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE((*sink)->close());
  ASSERT_TRUE(target->commit());
}

TEST(ExportTakeout, AChangedMessageFileIsLeftOutAndNamed) {
  AccountRig rig;
  for (int i = 0; i < 3; ++i) rig.save(i);
  const archive::Entry bad = rig.state().entries[1];
  const fs::path file = rig.dir() / bad.Path;
  // The link's target is a readable message, so opening it would succeed; the export has to notice
  // the link itself.
  ASSERT_TRUE(WriteFileAtomic(rig.root() / "outside.eml", "From: x@example.org\r\nSubject: planted\r\n\r\nx\r\n"));
  // The name must be free first, since create_symlink fails on an existing one.
  fs::remove(file);
  fs::create_symlink(rig.root() / "outside.eml", file);
  const fs::path root = rig.root() / "out/takeout";
  std::string note = "stale";
  ASSERT_NO_FATAL_FAILURE(exportFolder(rig, root, note));
  EXPECT_EQ(note, "1 message file has changed since it was saved and was left out: " + bad.Path + " (a link in its place)");
  const std::string mbox = readFolder(root)["Takeout/Mail/All mail Including Spam and Trash.mbox"];
  EXPECT_EQ(countOf(mbox, "\nX-GM-THRID: "), 2);
  // The count alone could hide a swap, so the planted text and the original's subject are both
  // looked for.
  EXPECT_EQ(mbox.find("planted"), std::string::npos);
  EXPECT_EQ(mbox.find("Subject: note 1\n"), std::string::npos);
}

// Other bytes of the same size in a message file's place are left out of the Takeout export and of
// the export of a past state that reads the archive's file, and named in both.
TEST(ExportTakeout, OtherBytesOfTheSameSizeAreLeftOutOfEveryExportAndNamed) {
  // A history rather than a backup, so both exports below read the damaged file in the archive.
  TwoSnapshots h(false);
  const archive::Entry bad = h.rig.state().entries[0];
  const fs::path file = h.rig.dir() / bad.Path;
  const std::string raw = *ReadFile(file);
  // With the size unchanged, comparing sizes would find nothing; the difference lies in the
  // content.
  ASSERT_TRUE(WriteFileAtomic(file, std::string(raw.size(), 'x')));
  const std::string why = "1 message file has changed since it was saved and was left out: " + bad.Path + " (" +
                          std::string(archive::kOtherBytes) + ")";

  const fs::path root = h.rig.root() / "out/takeout";
  std::string note;
  ASSERT_NO_FATAL_FAILURE(exportFolder(h.rig, root, note));
  EXPECT_EQ(note, why);
  std::string mbox = readFolder(root)["Takeout/Mail/All mail Including Spam and Trash.mbox"];
  // Two of the three messages remain; the one marked as deleted is still exported.
  EXPECT_EQ(countOf(mbox, "\nX-GM-THRID: "), 2);
  EXPECT_EQ(mbox.find("xxxxxxxx"), std::string::npos);

  std::string missing;
  std::vector<archive::Changed> changed;
  auto past = ExportFromBackup(h.rig.dir(), h.older, h.rig.root() / "out", false, &missing, &changed);
  ASSERT_TRUE(past) << past.error().text();
  // Nothing was lost, so the note is the changed part alone, without the "; " that would join the
  // two.
  EXPECT_EQ(missing, why);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].Path, bad.Path);
  mbox = readFolder(*past)["Takeout/Mail/All mail Including Spam and Trash.mbox"];
  // The older snapshot holds messages 0 and 1, and 0 is the damaged one, so one is left.
  EXPECT_EQ(countOf(mbox, "\nX-GM-THRID: "), 1);
  EXPECT_EQ(mbox.find("xxxxxxxx"), std::string::npos);
}

TEST(ExportTakeout, AnUnreadableMessageFileIsLeftOutAndNamed) {
  AccountRig rig;
  for (int i = 0; i < 3; ++i) rig.save(i);
  const archive::Entry bad = rig.state().entries[1];
  const fs::path file = rig.dir() / bad.Path;
  // Opening a pipe that has no writer can block, so the export must find out what the file is
  // without waiting on it.
  ASSERT_NO_FATAL_FAILURE(testing::PipeInPlaceOf(file));
  const fs::path root = rig.root() / "out/takeout";
  std::string note = "stale";
  ASSERT_NO_FATAL_FAILURE(exportFolder(rig, root, note));
  EXPECT_EQ(note, "1 message file could not be read and was left out: " + file.string() + " is not a regular file");
  const std::string mbox = readFolder(root)["Takeout/Mail/All mail Including Spam and Trash.mbox"];
  EXPECT_EQ(countOf(mbox, "\nX-GM-THRID: "), 2);
  EXPECT_EQ(mbox.find("Subject: note 1\n"), std::string::npos);
  // Message 2 follows the bad one, which shows that the export carried on past it.
  EXPECT_NE(mbox.find("Subject: note 2\n"), std::string::npos);
}

}  // namespace
}  // namespace ambervale::engine
