/*
 * Checks the finding and reading of mailboxes against real files in temporary folders. The tests
 * build archives, loose files, links and FIFOs, call Sources on them, and then compare names,
 * sizes, messages or the exact error text. Several change the disk between Sources and Read, since
 * a Source opens its mailbox only when it is read. The helpers mbox and read are a pair: one makes
 * a mailbox with a single message, the other boils a source down to short strings to compare.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "takeout/takeout.h"
#include "testing/takeout_archives.h"

namespace ambervale::takeout {
namespace {

using testing::Format;
using testing::TempDir;
using testing::writeArchive;
using testing::writeText;

// The id serves as message id and thread id alike. The blank line at the end sets the message off
// from a following From line, so results can be joined into a longer mailbox.
std::string mbox(std::string_view id, std::string_view subject) {
  return fmt::format("From {}@xxx Tue Mar 05 09:00:00 +0000 2024\nX-GM-THRID: {}\nSubject: {}\n\nbody\n\n", id,
                     id, subject);
}

// Every message of a source as "<id> <subject line>".
std::vector<std::string> read(const Source& s) {
  std::vector<std::string> out;
  auto r = s.Read([&](const Message& m, int64_t) -> Result<void> {
    // The thread line is taken out of Raw, which leaves the subject as its first line: mbox("2",
    // "zip two") gives "2 Subject: zip two".
    out.push_back(m.ID + " " + m.Raw.substr(0, m.Raw.find("\r\n")));
    return {};
  });
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
  // the messages read so far are still returned.
  EXPECT_TRUE(r) << r.error().text();
  return out;
}

TEST(Sources, FindsMailboxesInFoldersArchivesAndFiles) {
  TempDir dir;
  // Work.mbox is written ahead of All mail on purpose of the check below: entries keep the
  // archive's order and are not sorted. The .MBOX ending shows that case does not matter.
  writeArchive(dir / "a.zip", Format::Zip,
               {{"Takeout/Mail/Work.mbox", mbox("2", "zip two")},
                {"Takeout/Mail/notes.txt", "not mail"},
                {"Takeout/Mail/All mail Including Spam and Trash.MBOX", mbox("1", "zip one")}});
  writeText(dir / "B.MBOX", mbox("3", "loose"));
  // The content looks like mail, but the name decides, so this file must not turn up.
  writeText(dir / "notes.txt", "From 9@xxx Tue Mar 05 09:00:00 +0000 2024\n");
  writeArchive(dir / "sub" / "c.tar.gz", Format::Tgz, {{"Takeout/Mail/x.mbox", mbox("4", "tar")}});
  writeArchive(dir / "sub" / "d.tgz", Format::Tgz,
               {{"Takeout/Mail/readme.html", "<p>"}, {"Takeout/Mail/y.mbox", mbox("5", "tgz")}});

  auto got = Sources({dir.path()});
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> names;
  for (const auto& s : *got) names.push_back(s.Name);
  // Folder order is by byte, so "B.MBOX" precedes "a.zip", and the contents of "sub" follow at its
  // place in that order. A loose file is named by its path, an entry by its archive's bare file
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{
                       (dir / "B.MBOX").string(),
                       "a.zip: Takeout/Mail/Work.mbox",
                       "a.zip: Takeout/Mail/All mail Including Spam and Trash.MBOX",
                       "c.tar.gz: Takeout/Mail/x.mbox",
                       "d.tgz: Takeout/Mail/y.mbox",
                   }));
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0].Size, static_cast<int64_t>(mbox("3", "loose").size()));
  // The uncompressed size is expected, not the space the entry takes in the archive.
  EXPECT_EQ((*got)[1].Size, static_cast<int64_t>(mbox("2", "zip two").size()));
  EXPECT_EQ((*got)[4].Size, static_cast<int64_t>(mbox("5", "tgz").size()));
  std::vector<std::vector<std::string>> want = {
      {"3 Subject: loose"}, {"2 Subject: zip two"}, {"1 Subject: zip one"}, {"4 Subject: tar"}, {"5 Subject: tgz"}};
  for (size_t i = 0; i < got->size(); ++i) {
    SCOPED_TRACE((*got)[i].Name);
    EXPECT_EQ(read((*got)[i]), want[i]);
    EXPECT_EQ(read((*got)[i]), want[i]);  // each Read opens the mailbox afresh
  }

  // Paths are taken in the order given; a single file contributes its own sources.
  auto two = Sources({dir / "sub" / "d.tgz", dir / "B.MBOX"});
  ASSERT_TRUE(two) << two.error().text();
  ASSERT_EQ(two->size(), 2u);
  // The folder walk above put B.MBOX first; here it comes second, as given.
  EXPECT_EQ((*two)[0].Name, "d.tgz: Takeout/Mail/y.mbox");
  EXPECT_EQ((*two)[1].Name, (dir / "B.MBOX").string());
}

TEST(Sources, NamesThatAreNotASCII) {
  // Takeout names its folders and mailboxes in the account's language.
  const std::vector<std::string> names = {"Takeout/Courrier/Boîte de réception.mbox", "Takeout/メール/受信トレイ.mbox"};
  // ZIP and tar store entry names in different ways, so each has to bring them through.
  for (Format f : {Format::Zip, Format::Tgz}) {
    TempDir dir;
    std::string file = f == Format::Zip ? "a.zip" : "a.tgz";
    writeArchive(dir / file, f, {{names[0], mbox("1", "é")}, {names[1], mbox("2", "日本")}});
    auto got = Sources({dir / file});
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].Name, file + ": " + names[0]);
    EXPECT_EQ((*got)[1].Name, file + ": " + names[1]);
    // Reading goes further than listing: the entry has to be found again by its non-ASCII name.
    EXPECT_EQ(read((*got)[1]), std::vector<std::string>{"2 Subject: 日本"});
  }
}

TEST(Sources, NothingUsableIsAnError) {
  // Spelled out here, so that a change to the wording in sources.cpp fails this test.
  const std::string noMail =
      "no mail in that: choose a Takeout's .zip or .tgz files, the folder they are in, or an .mbox";
  TempDir dir;
  writeText(dir / "notes.txt", "x");
  writeArchive(dir / "empty.zip", Format::Zip, {{"Takeout/Drive/a.txt", "x"}});
  fs::create_directories(dir / "sub");
  // In turn: a folder without a mailbox, a file with another ending, an archive without one next
  // to an empty folder, and no paths at all.
  for (const auto& paths : std::vector<std::vector<fs::path>>{
           {dir.path()}, {dir / "notes.txt"}, {dir / "empty.zip", dir / "sub"}, {}}) {
    auto got = Sources(paths);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), noMail);
  }

  auto missing = Sources({dir / "gone.zip"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find((dir / "gone.zip").string()), std::string::npos);
  // The system error must stay reachable inside the error, so that a caller can tell a missing
  // file from other failures without parsing text.
  ASSERT_NE(As<Errno>(missing.error()), nullptr);
  EXPECT_EQ(As<Errno>(missing.error())->code, ENOENT);
}

TEST(Sources, ArchivesThatCannotBeReadNameTheFile) {
  TempDir dir;
  writeText(dir / "junk.zip", "this is no zip file at all");
  writeText(dir / "junk.tgz", "this is no gzip file at all");
  // A tar that was never gzipped, under an ending that promises gzip.
  writeArchive(dir / "plain.tgz", Format::PlainTar, {{"x.mbox", mbox("1", "x")}});
  // A good ZIP under a tar ending: the ending picks the reader, and the content is not probed for
  // another format.
  writeArchive(dir / "zip.tar.gz", Format::Zip, {{"x.mbox", mbox("1", "x")}});
  // A ZIP file cut short, as an interrupted download leaves it.
  writeArchive(dir / "whole.zip", Format::Zip, {{"Takeout/Mail/x.mbox", mbox("1", std::string(5000, 'x'))}});
  const std::string whole = *ReadFile(dir / "whole.zip");
  // A ZIP keeps its directory of entries at the end, so the first half has none and the listing
  // already fails.
  writeText(dir / "cut.zip", whole.substr(0, whole.size() / 2));
  for (std::string name : {"junk.zip", "junk.tgz", "plain.tgz", "zip.tar.gz", "cut.zip"}) {
    SCOPED_TRACE(name);
    auto got = Sources({dir / name});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(name + ": ")) << got.error().text();
    // One line, ending in the cause.
    EXPECT_EQ(got.error().text().find_first_of("\r\n"), std::string::npos) << got.error().text();
    EXPECT_NE(got.error().text().back(), ' ');
  }
  auto plain = Sources({dir / "plain.tgz"});
  // The loop has already asserted that this file fails, so error() may be called without another
  // check.
  EXPECT_EQ(plain.error().text(), "plain.tgz: gzip: invalid header");
}

TEST(Sources, AnEntryGoneBeforeItIsRead) {
  for (Format f : {Format::Zip, Format::Tgz}) {
    TempDir dir;
    fs::path p = dir / (f == Format::Zip ? "a.zip" : "a.tgz");
    writeArchive(p, f, {{"Takeout/x.mbox", mbox("1", "x")}, {"Takeout/y.mbox", mbox("2", "y")}});
    auto got = Sources({p});
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), 2u);
    // The archive is replaced after the listing. x is gone and y is now the first entry, so the
    // old sources work only if entries are looked up by name, not by position.
    writeArchive(p, f, {{"Takeout/y.mbox", mbox("2", "y")}});
    int calls = 0;
    auto r = (*got)[0].Read([&](const Message&, int64_t) -> Result<void> {
      ++calls;
      return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Takeout/x.mbox is no longer in " + p.string());
    // The failure comes from opening, before any message could be handed over.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(read((*got)[1]), std::vector<std::string>{"2 Subject: y"});

    fs::remove(p);
    // With the archive itself gone, the error names the archive file instead of the entry.
    auto gone = (*got)[1].Read([](const Message&, int64_t) -> Result<void> { return {}; });
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().text().starts_with(p.filename().string() + ": ")) << gone.error().text();
  }
}

TEST(Sources, WhatIsNotARegularFileIsRefused) {
  TempDir dir;
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so a missing check
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.mbox").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  // The link has a mailbox's name but leads to a device without an end; the check has to look at
  // the target.
  fs::create_symlink("/dev/zero", dir / "zero.mbox");
  fs::create_directories(dir / "sub");
  fs::create_symlink("/dev/zero", dir / "sub" / "zero.tgz");
  struct Case {
    fs::path given, refused;
  };
  // For the folder, the error names the link found inside it, not the folder that was given.
  for (const auto& c : {Case{dir / "pipe.mbox", dir / "pipe.mbox"}, Case{dir / "pipe.zip", dir / "pipe.zip"},
                        Case{dir / "zero.mbox", dir / "zero.mbox"}, Case{dir / "sub", dir / "sub" / "zero.tgz"}}) {
    SCOPED_TRACE(c.given.string());
    auto got = Sources({c.given});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.refused.string() + " is not a regular file");
  }

  // A mailbox that turned into a FIFO after it was found is refused at once, not waited on.
  writeText(dir / "later.mbox", mbox("1", "x"));
  auto found = Sources({dir / "later.mbox"});
  ASSERT_TRUE(found) << found.error().text();
  fs::remove(dir / "later.mbox");
  // The check made while listing has already passed, so only the one made on opening can catch
  // this.
  ASSERT_EQ(::mkfifo((dir / "later.mbox").c_str(), 0600), 0);
  auto r = (*found)[0].Read([](const Message&, int64_t) -> Result<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (dir / "later.mbox").string() + " is not a regular file");
}

TEST(Source, ReadingEndsWithTheContext) {
  TempDir dir;
  // Far more than one read buffer, so the reading is still under way after the first message.
  std::string text;
  // Each message is a little under 2,080 bytes, so 4 MiB takes just over 2,000 of them.
  int total = 0;
  while (text.size() < (size_t{4} << 20)) text += mbox(std::to_string(++total), std::string(2000, 'x'));
  writeText(dir / "big.mbox", text);
  auto got = Sources({dir / "big.mbox"});
  ASSERT_TRUE(got) << got.error().text();
  auto [ctx, cancel] = Context::Unbounded().withCancel();
  int handed = 0;
  // The callback holds its own copy of cancel; before C++20 a structured binding could not be
  // captured by name alone.
  auto r = (*got)[0].Read(ctx, [&, cancel = cancel](const Message&, int64_t) -> Result<void> {
    if (++handed == 1) cancel();
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kCancelled)) << r.error().text();
  // More than one message may arrive, since those already in the buffer are still handed over
  // after the cancel. Half the total leaves ample room for that and still proves an early stop.
  EXPECT_LT(handed, total / 2);
}

}  // namespace
}  // namespace ambervale::takeout
