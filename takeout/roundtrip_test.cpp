// What the archive's mbox writer writes, this reader gives back.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/export/mbox.h"
#include "archive/store.h"
#include "base/text.h"
#include "base/writer.h"
#include "takeout/takeout.h"
#include "testing/takeout_archives.h"

namespace ambervale::takeout {
namespace {

using testing::Format;
using testing::TempDir;
using testing::writeArchive;
using testing::writeText;

// The entry holds what the writer is told about a message and raw its text, kept side by side so
// that got[i] can be checked against sent[i].
struct Sent {
  archive::Entry entry;
  std::string raw;
};

// The label ids the reader's names stand for: system labels through the table, others by name.
std::vector<std::string> ids(const std::vector<std::string>& labels,
                             const std::map<std::string, std::string>& names) {
  // The result follows the order of labels, not of names, so a test can compare it with a plain
  // list.
  std::vector<std::string> out;
  for (const auto& l : labels) {
    bool system = false;
    for (const auto& [name, id] : SystemLabels)
      if (name == l) {
        // The scan runs on after a match, but the table has no name twice, so a label yields one
        // system id at most.
        out.emplace_back(id);
        system = true;
      }
    // A system name wins: a user label that is also called "Inbox" would come out as INBOX and its
    // own id would not be added.
    if (system) continue;
    // Here the map's key is the id and its value the display name, the reverse of the table above.
    // A label found in neither adds nothing, which is how "Archived", "Opened" and "Deleted in
    // Gmail" drop out below.
    for (const auto& [id, name] : names)
      if (name == l) out.push_back(id);
  }
  return out;
}

TEST(RoundTrip, WhatTheWriterWritesTheReaderGivesBack) {
  // The comma inside the second name checks that it comes back as one label and is not split in
  // two.
  const std::map<std::string, std::string> names = {{"Label_1", "Work"}, {"Label_2", "Trips, 2024"}};
  // The three differ in what can go wrong: body lines that look like message boundaries and no
  // final line end; bare line feeds with blank lines at the end; no labels, a date of 0 and the
  // largest 64-bit id.
  std::vector<Sent> sent = {
      {{"18c2f0a1b2c3d4e5", "18c2f0a1b2c3d4e0", UnixMillis(*ParseRFC3339("2024-03-05T09:00:00Z")),
        "INBOX UNREAD Label_1", false, ""},
       "From: a@example.com\r\nSubject: one\r\n\r\nFrom the start\r\n>From quoted\r\nFrom: x\r\nend"},
      {{"1", "1", UnixMillis(*ParseRFC3339("1999-12-31T23:59:59Z")), "Label_2 STARRED", true, ""},
       "Subject: two\n\nline feeds only\n\n\n"},
      {{"ffffffffffffffff", "a", 0, "", false, ""}, "Subject: three\r\n\r\n"},
  };
  StringWriter text;
  for (const auto& s : sent) ASSERT_TRUE(archive::WriteMboxEntry(text, s.raw, names, s.entry));

  TempDir dir;
  // The same text goes out loose, zipped and gzipped, so the checks in the loop must hold
  // whichever container it came through.
  writeText(dir / "All mail.mbox", text.out);
  writeArchive(dir / "takeout.zip", Format::Zip, {{"Takeout/Mail/All mail.mbox", text.out}});
  writeArchive(dir / "takeout.tgz", Format::Tgz, {{"Takeout/Mail/All mail.mbox", text.out}});
  auto sources = Sources({dir.path()});
  ASSERT_TRUE(sources) << sources.error().text();
  ASSERT_EQ(sources->size(), 3u);
  for (const auto& src : *sources) {
    SCOPED_TRACE(src.Name);
    // For the two archives this is the uncompressed size, so it equals the loose file's.
    EXPECT_EQ(src.Size, static_cast<int64_t>(text.out.size()));
    std::vector<Message> got;
    auto r = src.Read([&](const Message& m, int64_t) -> Result<void> {
      got.push_back(m);
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(got.size(), sent.size());

    EXPECT_EQ(got[0].ID, "18c2f0a1b2c3d4e5");
    EXPECT_EQ(got[0].Thread, "18c2f0a1b2c3d4e0");
    EXPECT_EQ(got[0].Labels, (std::vector<std::string>{"Inbox", "Unread", "Work"}));
    EXPECT_EQ(ids(got[0].Labels, names), (std::vector<std::string>{"INBOX", "UNREAD", "Label_1"}));
    EXPECT_EQ(FormatRFC3339UTC(got[0].Date), "2024-03-05T09:00:00Z");
    // Both From lines return as they were sent, one bare and one with its own ">". The only change
    // is the CR LF after "end", which the sent text lacked.
    EXPECT_EQ(got[0].Raw, "From: a@example.com\r\nSubject: one\r\n\r\nFrom the start\r\n>From quoted\r\nFrom: x\r\nend\r\n");

    EXPECT_EQ(got[1].ID, "1");
    EXPECT_EQ(got[1].Labels, (std::vector<std::string>{"Archived", "Starred", "Opened", "Trips, 2024", "Deleted in Gmail"}));
    // The entry said "Label_2 STARRED"; the ids come back in the order of the labels read, where
    // Starred stands before the user's label.
    EXPECT_EQ(ids(got[1].Labels, names), (std::vector<std::string>{"STARRED", "Label_2"}));
    EXPECT_EQ(FormatRFC3339UTC(got[1].Date), "1999-12-31T23:59:59Z");
    // Each line feed turns into CR LF, and the two blank lines at the end survive.
    EXPECT_EQ(got[1].Raw, "Subject: two\r\n\r\nline feeds only\r\n\r\n\r\n");

    EXPECT_EQ(got[2].ID, "ffffffffffffffff");
    EXPECT_EQ(got[2].Thread, "a");
    EXPECT_EQ(FormatRFC3339UTC(got[2].Date), "1970-01-01T00:00:00Z");
    EXPECT_EQ(got[2].Raw, "Subject: three\r\n\r\n");
  }
}

// Mail with CR LF line ends comes back byte for byte, whatever its last lines are.
TEST(RoundTrip, EveryMessageComesBackAsItWas) {
  const std::vector<std::string> raws = {
      "Subject: a\r\n\r\nbody\r\n",
      "Subject: b\r\n\r\nbody\r\n\r\n",  // its own last line empty
      "Subject: c\r\n\r\nbody\r\n\r\n\r\n",
      "Subject: d\r\n\r\n",
      "Subject: e\r\n",
      "",
      "\r\n",
      "Subject: g\r\n\r\nFrom here\r\n>From there\r\n\r\n",
  };
  StringWriter text;
  for (size_t i = 0; i < raws.size(); ++i) {
    // The ids run from 1 to 8, so no two messages share one.
    ASSERT_TRUE(archive::writeMboxMessage(text, raws[i], fmt::format("{:x}", i + 1), "1", {"Inbox"}, kZeroTime));
  }
  TempDir dir;
  writeText(dir / "All mail.mbox", text.out);
  auto sources = Sources({dir / "All mail.mbox"});
  ASSERT_TRUE(sources) << sources.error().text();
  ASSERT_EQ(sources->size(), 1u);
  std::vector<std::string> got;
  auto r = sources->front().Read([&](const Message& m, int64_t) -> Result<void> {
    got.push_back(m.Raw);
    return {};
  });
  ASSERT_TRUE(r) << r.error().text();
  // Comparing the whole lists also checks count and order: a "From here" line taken for a boundary
  // would add a message, and a dropped empty one would shift the rest.
  EXPECT_EQ(got, raws);
}

}  // namespace
}  // namespace ambervale::takeout
