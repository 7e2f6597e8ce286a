/*
 * Exercises a message store's exports end to end: a fixture opens a store in a temporary folder,
 * saves four messages and marks one deleted, and the tests read them back as mbox text, mbox files
 * and snapshot entries, with vCards and calendars beside them. The fixture's ids, dates and labels
 * are shared expected values, so changing one changes counts and texts in several tests. The
 * deleted message is part of WriteAllMbox and Entries but not of ExportMbox, so the same archive
 * gives 4 in some places and 3 in others. The failure tests alter a message file or the target and
 * check both the returned error and what is left on disk.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/export/mbox.h"
#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteText;

// The parse result is dereferenced unchecked, so only valid RFC 3339 text may be passed.
int64_t ms(std::string_view rfc3339) { return UnixMillis(*ParseRFC3339(rfc3339)); }

// Headers and default body end their lines with CR LF, while the expected mbox texts have bare LF,
// so comparing them also checks the line-end conversion.
std::string message(std::string_view subject, std::string_view body = "Hello\r\n") {
  return fmt::format("From: a@example.com\r\nSubject: {}\r\n\r\n{}", subject, body);
}

// An archive in dir/"me@example.com" with labels and four messages, one of them deleted.
class Exports : public ::testing::Test {
 public:
  void SetUp() override {
    auto s = Store::Open(tmp_ / "me@example.com");
    ASSERT_TRUE(s) << s.error().text();
    store_ = *s;
    // The names are chosen to collide: "Dup" and "dup" differ only in case, Label_5 is named like
    // the id of another label, "a,b" needs quoting in a label list, and Label_6 holds characters
    // that a file name replaces.
    ASSERT_TRUE(store_->SetLabelNames({{"INBOX", "INBOX", "system"},
                                       {"STARRED", "STARRED", "system"},
                                       {"UNREAD", "UNREAD", "system"},
                                       {"Label_1", "Work", "user"},
                                       {"Label_2", "a,b", "user"},
                                       {"Label_3", "Dup", "user"},
                                       {"Label_4", "dup", "user"},
                                       {"Label_5", "Label_1", "user"},
                                       {"Label_6", "Mail/2024: \"old\"", "user"}}));
    // b2 and a1 have the same date and b2 is saved first, so an export listing a1 before b2 orders
    // equal dates by id and not by time of saving. The two body lines are there for the From
    // quoting.
    save("b2", "b0", {"INBOX", "UNREAD", "STARRED", "Label_1"}, "2024-03-05T09:00:00Z",
         message("one", "From here\r\n>From there\r\n"));
    save("a1", "a1", {}, "2024-03-05T09:00:00Z", message("two"));
    save("c3", "b0", {"Label_2", "Label_4", "Label_6"}, "2024-01-01T00:00:00Z", message("three"));
    // The latest date puts the deleted message last in date order. Its text is still expected in
    // WriteAllMbox, so marking it deleted must not remove its content.
    save("d4", "d4", {"INBOX"}, "2024-06-30T23:59:59Z", message("gone"));
    ASSERT_TRUE(store_->MarkDeleted({"d4"}));
  }

  // A failed ASSERT here returns from save only; the calling test is marked failed but runs on.
  // SavingWriter also calls this from other threads.
  void save(std::string id, std::string thread, std::vector<std::string> labels, std::string_view date,
            std::string raw) {
    MessageMeta m;
    m.ID = std::move(id);
    m.Thread = std::move(thread);
    m.Labels = std::move(labels);
    m.Date = ms(date);
    auto r = store_->SaveMessage(raw, m);
    ASSERT_TRUE(r) << r.error().text();
  }

  // The From lines of an mbox text.
  static std::vector<std::string> fromLines(std::string_view mbox) {
    std::vector<std::string> out;
    while (!mbox.empty()) {
      std::string_view line = mbox.substr(0, mbox.find('\n'));
      // When no line feed is left, the line is the whole rest and the view is emptied to end the
      // loop; substr(line.size() + 1) would throw there.
      mbox = line.size() < mbox.size() ? mbox.substr(line.size() + 1) : std::string_view{};
      if (line.starts_with("From ")) out.emplace_back(line);
    }
    return out;
  }

  // Directory iteration has no defined order, so the names are sorted before they are compared. A
  // folder that does not exist throws instead of giving an empty list.
  std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the fixture drops its store before the temporary
  // folder's object goes. Keep tmp_ declared first.
  TempDir tmp_;
  std::shared_ptr<Store> store_;
};

TEST_F(Exports, WriteAllMboxWritesEveryMessageInDateOrder) {
  StringWriter w;
  auto n = store_->WriteAllMbox(w);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4);
  // Ids are hex in the store and decimal here: c3 is 195, a1 is 161, b2 is 178, d4 is 212 and the
  // thread b0 is 176. After "Hello" the first line feed ends the body line and the second is the
  // empty line that closes the entry.
  EXPECT_EQ(w.out,
            "From 195@xxx Mon Jan 01 00:00:00 +0000 2024\n"
            "X-GM-THRID: 176\n"
            "X-Gmail-Labels: Archived,Opened,\"a,b\",dup,\"Mail/2024: old\"\n"
            "From: a@example.com\nSubject: three\n\nHello\n\n"
            "From 161@xxx Tue Mar 05 09:00:00 +0000 2024\n"
            "X-GM-THRID: 161\n"
            "X-Gmail-Labels: Archived,Opened\n"
            "From: a@example.com\nSubject: two\n\nHello\n\n"
            "From 178@xxx Tue Mar 05 09:00:00 +0000 2024\n"
            "X-GM-THRID: 176\n"
            "X-Gmail-Labels: Inbox,Starred,Unread,Work\n"
            "From: a@example.com\nSubject: one\n\n>From here\n>>From there\n\n"
            "From 212@xxx Sun Jun 30 23:59:59 +0000 2024\n"
            "X-GM-THRID: 212\n"
            "X-Gmail-Labels: Inbox,Opened,Deleted in Gmail\n"
            "From: a@example.com\nSubject: gone\n\nHello\n\n");
}

TEST_F(Exports, ExportMboxByLabel) {
  struct Case {
    std::string label, file;
    std::vector<std::string> ids;  // decimal, in file order
  };
  // The rows cover the lookup order: exact id, exact name, then name without regard to case. "DUP"
  // matches Label_3 and Label_4 and takes Label_3, which no message has, so a known label without
  // messages still gets a file, with count 0. In the last row the slash, the colon and both quotes
  // become hyphens in the file name while the space stays.
  for (const auto& c : std::vector<Case>{
           {"", "me@example.com - All mail.mbox", {"195", "161", "178"}},  // the deleted one left out
           {"inbox", "me@example.com - INBOX.mbox", {"178"}},
           {"Label_1", "me@example.com - Work.mbox", {"178"}},  // an id beats a name
           {"WORK", "me@example.com - Work.mbox", {"178"}},
           {"dup", "me@example.com - dup.mbox", {"195"}},  // the exact name beats the folded one
           {"DUP", "me@example.com - Dup.mbox", {}},      // folded: the smallest id
           {"mail/2024: \"OLD\"", "me@example.com - Mail-2024- -old-.mbox", {"195"}},
       }) {
    SCOPED_TRACE(c.label);
    TempDir out;
    // The "exports" folder does not exist yet, so the export has to create it.
    auto got = store_->ExportMbox(c.label, out / "exports");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->path, out / "exports" / c.file);
    EXPECT_EQ(got->count, static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(filesIn(out / "exports"), std::vector<std::string>{c.file});
    auto text = ReadFile(got->path);
    ASSERT_TRUE(text);
    std::vector<std::string> ids;
    // Skips the five characters of "From " and stops before the "@": in "From 195@xxx" the "@" is
    // at 8, so 3 characters are taken, "195".
    for (const auto& l : fromLines(*text)) ids.push_back(l.substr(5, l.find('@') - 5));
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(Exports, AnUnknownLabelWritesNothing) {
  TempDir out;
  auto got = store_->ExportMbox("nope", out.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no label \"nope\"");
  // The folder existed before the call and must still be empty, so the label has to be looked up
  // before any file is created.
  EXPECT_TRUE(filesIn(out.path()).empty());
}

// One message file that cannot be read costs the mbox export only that message, named in its
// answer, as in the Takeout export.
TEST_F(Exports, AMissingFileIsLeftOutOfTheMboxExportAndNamed) {
  TempDir out;
  auto first = store_->ExportMbox("", out.path());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->count, 3);
  EXPECT_TRUE(first->unread.empty());

  // Messages lie under mail, then year and month of their date, then the id: a1 is dated March
  // 2024.
  fs::path gone = tmp_ / "me@example.com" / "mail" / "2024" / "03" / "a1.eml";
  ASSERT_TRUE(fs::remove(gone));
  // Exports to the same path as the first run, so the older file is replaced; the folder listing
  // below would show a second file otherwise.
  auto again = store_->ExportMbox("", out.path());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->count, 2);
  ASSERT_EQ(again->unread.size(), 1u);
  EXPECT_EQ(again->unread[0], "open " + gone.string() + ": No such file or directory");
  // A missing file belongs in unread alone; changed is for files that are there but differ from
  // what was saved.
  EXPECT_TRUE(again->changed.empty());
  const std::string mbox = ReadFile(again->path).value_or("");
  EXPECT_EQ(mbox.find("Subject: two"), std::string::npos);
  EXPECT_NE(mbox.find("Subject: one"), std::string::npos);
  EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"me@example.com - All mail.mbox"});

  // Called without an unread list, WriteAllMbox has nowhere to name the lost message, so it fails
  // as a whole with the path in its error.
  StringWriter w;
  auto all = store_->WriteAllMbox(w);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().text().find(gone.string()), std::string::npos);
}

TEST_F(Exports, AFailingWriterShowsAtTheFlush) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error has to come from
  // the write path.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  FdWriter full(fd);
  auto n = store_->WriteAllMbox(full);
  ::close(fd);
  ASSERT_FALSE(n);
  // As finds the Errno within the returned error, so a caller can test the code without comparing
  // message text.
  ASSERT_NE(As<Errno>(n.error()), nullptr);
  EXPECT_EQ(As<Errno>(n.error())->code, ENOSPC);

  // A target that cannot be replaced (a folder of that name) fails the rename; the partial file
  // goes again.
  TempDir out;
  fs::create_directories(out / "me@example.com - All mail.mbox");
  auto e = store_->ExportMbox("", out.path());
  ASSERT_FALSE(e);
  // Renaming a file onto a folder fails with EISDIR, whose system text is matched here.
  EXPECT_NE(e.error().text().find(": rename: Is a directory"), std::string::npos) << e.error().text();
  EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"me@example.com - All mail.mbox"});
}

TEST_F(Exports, AFullDiskNamesTheFileItStopped) {
  TempDir out;
  const fs::path disk = out / "small";
  fs::create_directories(disk);
  // Mounting needs privileges that a normal test run lacks, hence the skip. The 8 KiB disk cannot
  // hold the 64 KiB message saved below.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "no tmpfs of our own here";
  // Declared after out, so it is destroyed first and the mount is gone before the temporary
  // folder's object is. As a destructor it also runs when an ASSERT leaves the test early, and
  // MNT_DETACH lets the unmount succeed even while something still uses the mount.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};
  MessageMeta m;
  m.ID = "b1";
  m.Thread = "b1";
  m.Date = ms("2024-03-05T10:00:00Z");
  // The message goes into the store's own folder, not onto the small disk, so this save succeeds
  // and only the export runs out of space.
  ASSERT_TRUE(store_->SaveMessage(message("big", std::string(64 << 10, 'x')), m));
  auto e = store_->ExportMbox("", disk);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(),
            "writing " + (disk / "me@example.com - All mail.mbox").string() + ": write: No space left on device");
  ASSERT_NE(As<Errno>(e.error()), nullptr);
  EXPECT_EQ(As<Errno>(e.error())->code, ENOSPC);
  // The partial file has to be removed after the failed write, so that no cut-off mbox is left
  // behind.
  EXPECT_TRUE(filesIn(disk).empty());
}

TEST_F(Exports, TheSyncGoesOnWhileAnExportWrites) {
  // A writer that stores a message from another thread each time the export hands it bytes: were
  // the store's lock held while writing, the save could never finish.
  struct SavingWriter : Writer {
    // Must be set before the export starts, since write calls save through it.
    Exports* t;
    int saves = 0;
    std::string out;
    Result<void> write(std::string_view data) override {
      out.append(data);
      // The join makes write wait for the save, so a lock held by the export would hang this test
      // and not merely fail it. The counter gives the ids e0, e1 and so on, so each call adds a
      // new row and does not replace one.
      std::thread([this] { t->save("e" + std::to_string(saves), "e", {"INBOX"}, "2025-01-01T00:00:00Z", message("new")); })
          .join();
      ++saves;
      return {};
    }
  };
  SavingWriter w;
  w.t = this;
  auto n = store_->WriteAllMbox(w);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 4);  // rows added meanwhile are not in this export
  EXPECT_GE(w.saves, 1);
  auto counts = store_->Counts();
  ASSERT_TRUE(counts);
  // The deleted d4 is not counted: three live messages from the fixture plus one for each write
  // call.
  EXPECT_EQ(counts->Messages, 3 + w.saves);
}

TEST_F(Exports, EntriesListEveryRowInDateOrder) {
  auto got = store_->Entries();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 4u);
  std::vector<std::string> ids;
  for (const auto& e : *got) ids.push_back(e.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"c3", "a1", "b2", "d4"}));
  // Label ids are kept in the order they were saved, joined by single spaces; a message without
  // labels has an empty string.
  EXPECT_EQ((*got)[0].Labels, "Label_2 Label_4 Label_6");
  EXPECT_EQ((*got)[1].Labels, "");
  EXPECT_EQ((*got)[2].Thread, "b0");
  EXPECT_EQ((*got)[2].Date, ms("2024-03-05T09:00:00Z"));
  EXPECT_EQ((*got)[2].Path, "mail/2024/03/b2.eml");
  EXPECT_FALSE((*got)[2].Deleted);
  EXPECT_TRUE((*got)[3].Deleted);
  // ordered_json keeps keys in insertion order, so the dumped text can be compared as it stands.
  // "x" appears only for a deleted entry, and neither path nor size is part of the JSON.
  nlohmann::ordered_json j = *got;
  EXPECT_EQ(j[2].dump(), R"({"i":"b2","t":"b0","d":1709629200000,"l":"INBOX UNREAD STARRED Label_1"})");
  EXPECT_EQ(j[3].dump(), R"({"i":"d4","t":"d4","d":1719791999000,"l":"INBOX","x":true})");

  // A new store without messages gives an empty list, not an error.
  TempDir empty;
  auto s = Store::Open(empty / "x");
  ASSERT_TRUE(s);
  auto none = (*s)->Entries();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Exports, VCardsReadTheContactFiles) {
  fs::path dir = tmp_ / "me@example.com";
  // Asked before any contact file exists: the plain ENOENT must reach the caller, so that absent
  // contacts can be told from other failures.
  auto missing = store_->VCards("contact");
  ASSERT_FALSE(missing);
  ASSERT_NE(As<Errno>(missing.error()), nullptr);
  EXPECT_EQ(As<Errno>(missing.error())->code, ENOENT);
  // The two files differ only in the name FN, so a mix-up between "contact" and "other" would
  // show.
  WriteText(dir / "contacts.vcf", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
  WriteText(dir / "other-contacts.vcf", "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n");
  EXPECT_EQ(store_->VCards("contact").value_or(""), "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
  EXPECT_EQ(store_->VCards("other").value_or(""), "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n");
}

TEST_F(Exports, ICSReadsTheCalendarsFile) {
  auto removed = store_->SetCalendars({R"({"id":"c1@group.calendar.google.com","summary":"Work"})",
                                       R"({"id":"c2","summary":"Home","summaryOverride":"Family"})"});
  ASSERT_TRUE(removed) << removed.error().text();
  auto cals = store_->Calendars();
  ASSERT_TRUE(cals) << cals.error().text();
  ASSERT_EQ(cals->size(), 2u);
  for (const auto& cal : *cals) {
    SCOPED_TRACE(cal.ID);
    // Each calendar is read before its own file is written. In the second round this also shows
    // that writing the first calendar did not create or stand in for the second one's file.
    auto missing = store_->ICS(cal);
    ASSERT_FALSE(missing);
    ASSERT_NE(As<Errno>(missing.error()), nullptr);
    EXPECT_EQ(As<Errno>(missing.error())->code, ENOENT);
    ASSERT_TRUE(store_->WriteICS(cal));
    auto rel = store_->CalendarFile(cal);
    ASSERT_TRUE(rel);
    auto got = store_->ICS(cal);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->starts_with("BEGIN:VCALENDAR")) << *got;
    // CalendarFile's path is relative to the archive folder. The "?" makes an unreadable file fail
    // the comparison.
    EXPECT_EQ(*got, ReadFile(tmp_ / "me@example.com" / *rel).value_or("?"));
  }
}

}  // namespace
}  // namespace ambervale::archive

namespace ambervale::archive {
namespace {

// A message file changed after its save is not the message: no reader takes it. The file of one
// message is emptied, overwritten with other bytes, or replaced by a link to a file outside.
TEST_F(Exports, AChangedMessageFileIsReadByNoReader) {
  const fs::path dir = tmp_ / "me@example.com";
  const std::string rel = "mail/2024/03/b2.eml";
  // These bytes serve three times: their length is the size the errors must report, they restore
  // the file after each case, and the size is compared with the stored one at the end.
  const std::string raw = *ReadFile(dir / rel);
  const fs::path outside = tmp_ / "outside.eml";
  WriteText(outside, message("secret", "not from Gmail\r\n"));
  // change damages the file and how is the reason expected in parentheses in the error text and in
  // Changed::How.
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string how;
  };
  const Case cases[] = {
      {"emptied", [&] { fs::resize_file(dir / rel, 0); }, fmt::format("0 bytes, {} when saved", raw.size())},
      {"other bytes", [&] { WriteText(dir / rel, "garbage"); },
       fmt::format("7 bytes, {} when saved", raw.size())},
      {"a link to a file outside", [&] {
         // The link can only be made once the old file is gone, because create_symlink fails on an
         // existing path.
         fs::remove(dir / rel);
         fs::create_symlink(outside, dir / rel);
       },
       "a link in its place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::string text = fmt::format("{} has changed since it was saved ({})", (dir / rel).string(), c.how);
    auto read = ReadSaved(dir, rel, static_cast<int64_t>(raw.size()));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), text);
    ASSERT_TRUE(IsChanged(read.error()));
    EXPECT_EQ(read.error().as<Changed>()->Path, rel);
    EXPECT_EQ(read.error().as<Changed>()->How, c.how);
    // The view and the attachments.
    auto v = store_->Message("b2");
    // Looking a message up by id must give the same error text as ReadSaved, so the view reports a
    // changed file and not a parse failure.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), text);
    EXPECT_TRUE(IsChanged(v.error()));
    EXPECT_FALSE(store_->ParseMessage("b2"));
    // The Takeout's mbox and the mbox export leave it out and name it.
    StringWriter w;
    std::vector<std::string> unread;
    std::vector<Changed> changed;
    auto n = store_->WriteAllMbox(w, &unread, &changed);
    ASSERT_TRUE(n) << n.error().text();
    // Three of four, because WriteAllMbox includes the deleted d4; the ExportMbox below leaves d4
    // out as well and comes to two.
    EXPECT_EQ(*n, 3);
    EXPECT_TRUE(unread.empty());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].Path, rel);
    EXPECT_EQ(w.out.find("Subject: one"), std::string::npos);
    // In the link case "secret" would appear if the link were followed to the file outside.
    EXPECT_EQ(w.out.find("secret"), std::string::npos);
    auto file = store_->ExportMbox("", tmp_ / "exports");
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(file->count, 2);
    ASSERT_EQ(file->changed.size(), 1u);
    EXPECT_EQ(file->changed[0].How, c.how);
    const std::string mbox = *ReadFile(file->path);
    EXPECT_EQ(mbox.find("Subject: one"), std::string::npos);
    EXPECT_EQ(mbox.find("secret"), std::string::npos);
    // Without the changed list a changed file fails the Takeout's mbox like an unreadable one.
    unread.clear();
    // Given only the unread list, the call still succeeds and the changed file's error text lands
    // in that list.
    ASSERT_TRUE(store_->WriteAllMbox(w, &unread));
    EXPECT_EQ(unread, std::vector<std::string>{text});
    // Removed before it is restored: in the link case, writing to this path could go through the
    // link and overwrite the file outside, which is compared after the loop.
    fs::remove(dir / rel);
    WriteText(dir / rel, raw);
  }
  EXPECT_EQ(*ReadFile(outside), message("secret", "not from Gmail\r\n"));
  // As saved again, every reader takes it.
  EXPECT_TRUE(store_->Message("b2"));
  // With the original bytes back the message is accepted again, though the file itself is a new
  // one.
  EXPECT_EQ(store_->ExportMbox("", tmp_ / "exports")->count, 3);
  auto saved = SavedFiles(dir);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->at("b2").Path, rel);
  EXPECT_EQ(saved->at("b2").Size, static_cast<int64_t>(raw.size()));
  // Index 2 is b2 in date order, after c3 and a1.
  EXPECT_EQ(store_->Entries()->at(2).Size, static_cast<int64_t>(raw.size()));
}

}  // namespace
}  // namespace ambervale::archive
