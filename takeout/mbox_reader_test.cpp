/*
 * Feeds mailboxes of a few bytes up to many megabytes to the mbox splitter, and tables of strings
 * to the readers of ids, dates and labels, and compares the results with exact values. The
 * splitter tests write their text into a temporary folder; most then go through readFile, which
 * gathers the messages, byte counts and statistics in a Got, and one calls the source's Read to
 * see a callback's error come back. Expected Raw bytes have CR LF line ends whatever the file
 * used. The large inputs are sized around kLongLine, the message cap and the 32 MB held in memory,
 * so a change to those limits means working the sizes out again.
 */
#include "takeout/mbox_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "takeout/takeout.h"
#include "testing/takeout_archives.h"

namespace ambervale::takeout {
namespace {

using testing::TempDir;
using testing::writeText;

// What one reading handed over: counts[i] is the number of bytes read from the stream when
// messages[i] reached the callback.
struct Got {
  std::vector<Message> messages;
  std::vector<int64_t> counts;
  ReadStats stats;
};

// Reads the mbox file at p through its source, with the given cap on one message.
Result<Got> readFile(const fs::path& p, size_t cap = kMaxMessage) {
  auto sources = Sources({p});
  if (!sources) return std::unexpected(sources.error());
  EXPECT_EQ(sources->size(), 1u);
  // The stream is opened here and given to readMbox directly, because that is where a cap other
  // than kMaxMessage can be passed.
  auto stream = sources->front().open();
  if (!stream) return std::unexpected(stream.error());
  Got got;
  auto r = readMbox(
      **stream,
      [&](const Message& m, int64_t n) -> Result<void> {
        got.messages.push_back(m);
        got.counts.push_back(n);
        return {};
      },
      cap);
  (void)(*stream)->close();
  // Looked at only after the stream is closed, so a failed reading closes it too; the messages
  // gathered until then are dropped with got.
  if (!r) return std::unexpected(r.error());
  got.stats = *r;
  return got;
}

// Puts a CR before every LF without looking at what precedes it, so text that already has CR LF
// would come out with two CRs.
std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(ReadMbox, SplitsMessagesAndReadsTheirLeadingLines) {
  // The preamble is dropped because no message has begun. The second X-GM-THRID comes after
  // Subject, which ended the leading lines, so it is kept as text and Thread stays 5678, in hex
  // 162e. Neither ">From: stays" nor "From: no start" has the blank after "From" that a quote or a
  // start needs.
  const std::string text =
      "preamble that is no message\n"
      "From 1234@xxx Tue Mar 05 09:00:00 +0000 2024\n"
      "X-GM-THRID: 5678\n"
      "X-Gmail-Labels: Inbox,\"a,b\",,Work\n"
      "Subject: one\n"
      "X-GM-THRID: 99\n"
      "\n"
      ">From me\n"
      ">>From you\n"
      ">From: stays\n"
      "From: no start\n"
      "body\n"
      "\n"
      "\n"
      "From abc@xxx not a date\n"
      "X-Gmail-Labels: Sent\n"
      "Subject: two\n";
  // The same messages whether the file uses LF or CR LF.
  for (bool useCRLF : {false, true}) {
    SCOPED_TRACE(useCRLF ? "CR LF" : "LF");
    TempDir dir;
    writeText(dir / "All mail.mbox", useCRLF ? crlf(text) : text);
    auto got = readFile(dir / "All mail.mbox");
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->messages.size(), 2u);
    const Message& one = got->messages[0];
    EXPECT_EQ(one.ID, "4d2");
    EXPECT_EQ(one.Thread, "162e");
    EXPECT_EQ(one.Labels, (std::vector<std::string>{"Inbox", "a,b", "Work"}));
    EXPECT_EQ(FormatRFC3339UTC(one.Date), "2024-03-05T09:00:00Z");
    // Each quoted line loses exactly one ">". The body ends in two empty lines: the last one parts
    // the messages and is cut, the other belongs to the message and stays.
    EXPECT_EQ(one.Raw,
              "Subject: one\r\nX-GM-THRID: 99\r\n\r\nFrom me\r\n>From you\r\n>From: stays\r\n"
              "From: no start\r\nbody\r\n\r\n");
    const Message& two = got->messages[1];
    EXPECT_EQ(two.ID, "");
    // The first message's thread must not carry over: a From line clears Thread and Labels before
    // the next leading lines are read.
    EXPECT_EQ(two.Thread, "");
    EXPECT_EQ(two.Labels, std::vector<std::string>{"Sent"});
    EXPECT_TRUE(IsZero(two.Date));
    EXPECT_EQ(two.Raw, "Subject: two\r\n");
    EXPECT_EQ(got->stats.messages, 2);
    EXPECT_EQ(got->stats.skipped, 0);
    // A small file is read whole before the first message is handed over.
    EXPECT_EQ(got->counts, (std::vector<int64_t>(2, static_cast<int64_t>(fs::file_size(dir / "All mail.mbox")))));
  }
}

TEST(ReadMbox, FromLinesWithAndWithoutADate) {
  TempDir dir;
  // An id must follow the single blank and be ended by a blank or the line's end, so the lines
  // with two blanks, with a tab after "x" and with nothing after "From " are body text. The last
  // From line has 2^64 as its id, one more than 64 bits hold: it still starts a message, only
  // without an ID.
  writeText(dir / "a.mbox",
            "From 1844347792267117879@xxx\n"  // newer Takeouts write no date
            "Subject: a\n"
            "From 1 Tue Mar 05 09:00:00 2024\n"
            "From  two blanks\n"  // no id: an ordinary line
            "From x\ty\n"
            "From \n"
            "From 18446744073709551616@xxx Tue Mar 05 09:00:00 +0000 2024\n"
            "last line without a line feed");
  auto got = readFile(dir / "a.mbox");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->messages.size(), 3u);
  EXPECT_EQ(got->messages[0].ID, "1998708b985b8537");
  EXPECT_TRUE(IsZero(got->messages[0].Date));
  EXPECT_EQ(got->messages[0].Raw, "Subject: a\r\n");
  EXPECT_EQ(got->messages[1].ID, "1");
  EXPECT_EQ(FormatRFC3339UTC(got->messages[1].Date), "2024-03-05T09:00:00Z");
  EXPECT_EQ(got->messages[1].Raw, "From  two blanks\r\nFrom x\ty\r\nFrom \r\n");
  EXPECT_EQ(got->messages[2].ID, "");  // over 64 bits
  // The unfinished last line is passed on after the stream ends, and gets a CR LF like any other.
  EXPECT_EQ(got->messages[2].Raw, "last line without a line feed\r\n");
}

// Lines before the first From line are ignored, so such a file is no error and yields an empty
// result.
TEST(ReadMbox, NoFromLineMeansNoMessage) {
  for (std::string text : {"", "Subject: x\n\nbody\n", "\n\n\n"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    writeText(dir / "a.mbox", text);
    auto got = readFile(dir / "a.mbox");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->messages.empty());
  }
}

TEST(ReadMbox, SkipsWhatIsOverTheCapAndGoesOn) {
  // The cap is 2 MiB here: one message of many lines over it, one whose single line is over it
  // (and spans several reads of the buffer), and one under it whose long line spans two reads.
  const size_t cap = 2 << 20;
  std::string longLine(3 << 20, 'x');
  std::string fitting(1536 << 10, 'y');
  std::string manyLines;
  // 40000 lines of 59 bytes are 2,360,000 bytes, over the cap of 2,097,152 though every line is
  // short.
  for (int i = 0; i < 40000; ++i) manyLines += "a line of about sixty bytes, repeated until it is too many\n";
  std::string text = "From 1@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: small\n\n"
                     "From 2@xxx Tue Mar 05 09:00:00 +0000 2024\n" + manyLines +
                     "From 3@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: long\n\n" + longLine + "\nmore\n" +
                     "From 4@xxx Tue Mar 05 09:00:00 +0000 2024\n" + fitting + "\n" +
                     "From 5@xxx Tue Mar 05 09:00:00 +0000 2024\n" + longLine;
  TempDir dir;
  writeText(dir / "big.mbox", text);
  auto got = readFile(dir / "big.mbox", cap);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->messages.size(), 2u);
  EXPECT_EQ(got->messages[0].ID, "1");
  EXPECT_EQ(got->messages[0].Raw, "Subject: small\r\n");
  EXPECT_EQ(got->messages[1].ID, "4");
  // 1,572,864 bytes and the CR LF stay under the cap, and the skipped message before it leaves
  // nothing behind.
  EXPECT_EQ(got->messages[1].Raw, fitting + "\r\n");
  EXPECT_EQ(got->stats.messages, 2);
  // Messages 2, 3 and 5. The fifth ends with the file, inside its long line, so it is counted by
  // the last finish and not by a following From line.
  EXPECT_EQ(got->stats.skipped, 3);
}

// A line longer than can be held whole is body text, kept in pieces as it is read: its carriage
// returns inside kept, those at its end dropped, its mboxrd quote undone, and a "From " at its
// start no From line. A message past 32 MB waits in an unnamed file of TMPDIR, and comes back whole.
TEST(ReadMbox, LongLinesAndLargeMessagesAreKeptWhole) {
  const size_t cap = 36 << 20;
  // These three lines are over 2 MiB, and a read brings at most 1 MiB, so more than kLongLine has
  // gathered before the line feed turns up, however the reads fall. Each is therefore passed on in
  // pieces; a shorter line beginning like from would start a message.
  std::string crs = std::string(1 << 20, 'a') + "\r" + std::string(2 << 20, 'b');
  std::string quoted = ">From " + std::string(2 << 20, 'q');
  std::string from = "From 9@xxx Tue Mar 05 09:00:00 +0000 2024 " + std::string(2 << 20, 'f');
  std::string line(999, 'l');
  std::string large, larger;
  // Each line is 1001 bytes in Raw once it ends in CR LF. The 34816 lines of large make 34,850,816
  // bytes, past the 33,554,432 held in memory but under the cap of 37,748,736; the 40960 lines of
  // larger make 41,000,960 and are skipped.
  for (int i = 0; i < 34 << 10; ++i) large += line + "\n";
  for (int i = 0; i < 40 << 10; ++i) larger += line + "\n";
  std::string text = "From 1@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: long\n\n" + crs + "\r\r\n" + quoted +
                     "\n" + from + "\nend\n" + "From 2@xxx Tue Mar 05 09:00:00 +0000 2024\n" + large +
                     "From 3@xxx Tue Mar 05 09:00:00 +0000 2024\n" + larger +
                     "From 4@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: after\n";
  TempDir dir;
  writeText(dir / "big.mbox", text);
  // A folder apart from the mailbox's, so that whatever is found in it at the end was left there
  // by the splitter.
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto got = readFile(dir / "big.mbox", cap);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->messages.size(), 3u);
  EXPECT_EQ(got->stats.skipped, 1);
  EXPECT_TRUE(got->messages[0].Raw == "Subject: long\r\n\r\n" + crs + "\r\n" + quoted.substr(1) + "\r\n" + from + "\r\nend\r\n");
  EXPECT_EQ(got->messages[1].ID, "2");
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts, some 35 MB each, on a
  // mismatch.
  EXPECT_TRUE(got->messages[1].Raw == crlf(large)) << got->messages[1].Raw.size();
  // A short message after one that went to a file and one that was dropped shows that the holder
  // starts afresh.
  EXPECT_EQ(got->messages[2].Raw, "Subject: after\r\n");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the waiting file has no name";
}

TEST(ReadMbox, TheCallbacksErrorStopsTheReading) {
  TempDir dir;
  // A message is handed over when the next From line is met, so the error for message 2 comes back
  // while the third From line is read, and message 3 never reaches the callback.
  writeText(dir / "a.mbox", "From 1@xxx x\n\nFrom 2@xxx x\n\nFrom 3@xxx x\n\n");
  auto sources = Sources({dir / "a.mbox"});
  ASSERT_TRUE(sources);
  int calls = 0;
  auto r = sources->front().Read([&](const Message& m, int64_t) -> Result<void> {
    ++calls;
    if (m.ID == "2") return Fail("enough");
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "enough");
  EXPECT_EQ(calls, 2);
}

TEST(GmailID, DecimalToHex) {
  struct Case {
    std::string_view in, want;
  };
  // Leading zeros do not mean octal: "0012" is twelve, "c". The largest 64-bit value passes and
  // the next one fails. A sign, a trailing letter or nothing before the "@" gives "", which
  // differs from the valid id "0".
  for (auto [in, want] : {
           Case{"1234@xxx", "4d2"},
           Case{" 1234 ", "4d2"},
           Case{"1234", "4d2"},
           Case{"0", "0"},
           Case{"0012", "c"},
           Case{"18446744073709551615", "ffffffffffffffff"},
           Case{"18446744073709551616", ""},
           Case{"abc@xxx", ""},
           Case{"12a", ""},
           Case{"+1", ""},
           Case{"-1", ""},
           Case{"@xxx", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(in);
    EXPECT_EQ(gmailID(in), want);
  }
}

TEST(ParseDate, EnglishCtimeWithOrWithoutZone) {
  struct Case {
    std::string_view in, want;
  };
  // The zone is subtracted to reach UTC, so 09:00 at -0130 becomes 10:30. 29 February passes in
  // 2024 and fails in 2023, while its "Mon" is accepted though that day was a Thursday. A zone
  // without its sign fails both forms: the zoned one wants the sign, the other only five fields.
  // Year 1 is how the zero time prints.
  for (auto [in, want] : {
           Case{"Tue Mar 05 09:00:00 +0000 2024", "2024-03-05T09:00:00Z"},
           Case{"Tue Mar  5 09:00:00 +0000 2024", "2024-03-05T09:00:00Z"},
           Case{"  Tue   Mar 5\t09:00:00 +0000 2024 ", "2024-03-05T09:00:00Z"},
           Case{"Tue Mar 05 09:00:00 -0130 2024", "2024-03-05T10:30:00Z"},
           Case{"Tue Mar 05 09:00:00 +0200 2024", "2024-03-05T07:00:00Z"},
           Case{"tue MAR 05 9:00:00 +0000 2024", "2024-03-05T09:00:00Z"},
           Case{"Tue Mar 04 03:33:20 2003", "2003-03-04T03:33:20Z"},
           Case{"Mon Feb 29 12:00:00 2024", "2024-02-29T12:00:00Z"},
           Case{"Mon Feb 29 12:00:00 2023", "0001-01-01T00:00:00Z"},
           Case{"Tue Mar 32 09:00:00 2024", "0001-01-01T00:00:00Z"},
           Case{"Tue Mar 05 24:00:00 2024", "0001-01-01T00:00:00Z"},
           Case{"Tue Mar 05 09:00 2024", "0001-01-01T00:00:00Z"},
           Case{"Tue Mar 05 09:00:00 0000 2024", "0001-01-01T00:00:00Z"},
           Case{"Tue Mar 05 09:00:00 +0000 24", "0001-01-01T00:00:00Z"},
           Case{"Dienstag Mar 05 09:00:00 2024", "0001-01-01T00:00:00Z"},
           Case{"garbage", "0001-01-01T00:00:00Z"},
           Case{"", "0001-01-01T00:00:00Z"},
       }) {
    SCOPED_TRACE(in);
    EXPECT_EQ(FormatRFC3339UTC(parseDate(in)), want);
  }
}

TEST(SplitLabels, QuotesProtectCommas) {
  struct Case {
    std::string_view in;
    std::vector<std::string> want;
  };
  // Every double quote only switches quoting on or off and is dropped, so a doubled one does not
  // stand for a literal quote. One left open protects the commas up to the end of the text.
  for (const auto& [in, want] : std::vector<Case>{
           {"Inbox,\"a,b\",,Work", {"Inbox", "a,b", "Work"}},
           {" Inbox , Sent ,", {"Inbox", "Sent"}},
           {"\"say \"\"hi\"\"\"", {"say hi"}},
           {"Category Social,Opened", {"Category Social", "Opened"}},
           {"Étiquette,日本", {"Étiquette", "日本"}},
           {"\"unclosed, still one", {"unclosed, still one"}},
           {"", {}},
       }) {
    SCOPED_TRACE(in);
    EXPECT_EQ(splitLabels(in), want);
  }
}

}  // namespace
}  // namespace ambervale::takeout
