/*
 * Checks the mbox formatting functions without a store: whole entries are compared byte for byte,
 * then ids, dates, label names and label joining are run through small sets of inputs and expected
 * texts. Output goes to an in-memory writer, except in the error test, which needs /dev/full and
 * is skipped where that cannot be opened.
 */
#include "archive/export/mbox.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace ambervale::archive {
namespace {

// Dereferences the parse result unchecked, so the tables may hold only valid times.
Time at(std::string_view rfc3339) { return *ParseRFC3339(rfc3339); }

TEST(Mbox, WritesOneMessageByteForByte) {
  StringWriter w;
  // Covers the line cases in one message: From with zero, one and two ">" before it, "From:" and
  // an indented From that stay as they are, a lone CR inside a line that is kept, and a last line
  // without a line end.
  std::string raw =
      "From: a@example.com\r\n"
      "Subject: hi\r\n"
      "\r\n"
      "From here on\r\n"
      ">From there\r\n"
      ">>From afar\r\n"
      "From: kept\r\n"
      " From indented\r\n"
      "bare\rcr\r\n"
      "last line";
  ASSERT_TRUE(writeMboxMessage(w, raw, "18c2f0a1b2c3d4e5", "18c2f0a1b2c3d4e0",
                               {"Inbox", "a,b", "say \"hi\""}, at("2024-03-05T09:00:00Z")));
  EXPECT_EQ(w.out,
            "From 1784252979671717093@xxx Tue Mar 05 09:00:00 +0000 2024\n"
            "X-GM-THRID: 1784252979671717088\n"
            "X-Gmail-Labels: Inbox,\"a,b\",\"say hi\"\n"
            "From: a@example.com\n"
            "Subject: hi\n"
            "\n"
            ">From here on\n"
            ">>From there\n"
            ">>>From afar\n"
            "From: kept\n"
            " From indented\n"
            "bare\rcr\n"
            "last line\n"
            "\n");
}

TEST(Mbox, EndsEveryEntryWithOneEmptyLine) {
  StringWriter w;
  // Uses bare LF, which takes the other branch from the CR LF message below. The .999 is cut off,
  // not rounded, so the year stays 1999.
  ASSERT_TRUE(writeMboxMessage(w, "A: 1\n\nbody\n", "1", "1", {"Archived", "Opened"},
                               at("1999-12-31T23:59:59.999Z")));
  // This body already ends with an empty line, which is kept, so two stand at the end of the
  // output. The empty label list still writes its header, with a space after the colon.
  ASSERT_TRUE(writeMboxMessage(w, "A: 2\r\n\r\nbody\r\n\r\n", "2", "1", {}, at("2000-01-01T00:00:00Z")));
  EXPECT_EQ(w.out,
            "From 1@xxx Fri Dec 31 23:59:59 +0000 1999\n"
            "X-GM-THRID: 1\n"
            "X-Gmail-Labels: Archived,Opened\n"
            "A: 1\n\nbody\n\n"
            "From 2@xxx Sat Jan 01 00:00:00 +0000 2000\n"
            "X-GM-THRID: 1\n"
            "X-Gmail-Labels: \n"
            "A: 2\n\nbody\n\n\n");
}

TEST(Mbox, StopsAtTheWritersFirstError) {
  // A full disk, as /dev/full is.
  FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full here";
  // The FILE is only used for its descriptor; nothing is written through stdio.
  FdWriter bad(fileno(full));
  // The buffer of 16 bytes is smaller than the head line alone, so the device's error can show
  // during the call and not only at a later flush.
  BufferedWriter bw(bad, 16);
  auto r = writeMboxMessage(bw, std::string(100, 'x'), "1", "1", {}, at("2024-01-01T00:00:00Z"));
  EXPECT_FALSE(r);
  EXPECT_TRUE(bw.err().has_value());
  std::fclose(full);
}

TEST(Mbox, DecimalIds) {
  struct Case {
    std::string_view in, want;
  };
  // The largest 16-digit value is 2^64 - 1. The rows from the 17-digit one on must come back
  // exactly as given, since they are too long, not hex, only partly hex, or empty.
  for (auto [in, want] : {
           Case{"18c2f0a1b2c3d4e5", "1784252979671717093"},
           Case{"ffffffffffffffff", "18446744073709551615"},
           Case{"4d2", "1234"},
           Case{"4D2", "1234"},
           Case{"0", "0"},
           Case{"1ffffffffffffffff", "1ffffffffffffffff"},  // 17 digits: as it is
           Case{"xyz", "xyz"},
           Case{"0x10", "0x10"},
           Case{"-1", "-1"},
           Case{"12 ", "12 "},
           Case{"", ""},
       }) {
    SCOPED_TRACE(in);
    EXPECT_EQ(decimal(in), want);
  }
}

TEST(Mbox, DatesInUTCWithEnglishNames) {
  struct Case {
    std::string_view in, want;
  };
  // The rows cover an offset turned into UTC (23:59:59+01:00 is 22:59:59), the epoch itself, a
  // time before it, where the weekday comes from a negative day number, and a year padded to four
  // digits.
  for (auto [in, want] : {
           Case{"2024-03-05T09:00:00Z", "Tue Mar 05 09:00:00 +0000 2024"},
           Case{"2024-02-29T23:59:59+01:00", "Thu Feb 29 22:59:59 +0000 2024"},
           Case{"1970-01-01T00:00:00Z", "Thu Jan 01 00:00:00 +0000 1970"},
           Case{"1969-12-31T23:00:00Z", "Wed Dec 31 23:00:00 +0000 1969"},
           Case{"0999-06-15T12:00:00Z", "Sat Jun 15 12:00:00 +0000 0999"},
       }) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mboxDate(at(in)), want);
  }
}

TEST(Mbox, LabelNamesInTakeoutOrder) {
  // INBOX is mapped to itself here to show that the fixed "Inbox" wins over the name in the map.
  // Label_9 is absent on purpose and comes out as its id.
  std::map<std::string, std::string> names = {{"Label_1", "Work"}, {"Label_2", "a,b"}, {"INBOX", "INBOX"}};
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> want;
  };
  for (const auto& [ids, want] : std::vector<Case>{
           {{}, {"Archived", "Opened"}},
           {{"Label_1", "UNREAD", "STARRED", "INBOX"}, {"Inbox", "Starred", "Unread", "Work"}},
           {{"STARRED", "IMPORTANT", "TRASH", "SENT"}, {"Sent", "Trash", "Important", "Starred", "Opened"}},
           {{"CATEGORY_UPDATES", "CATEGORY_SOCIAL", "INBOX"},
            {"Inbox", "Opened", "Category Updates", "Category Social"}},
           {{"CHAT", "Label_9", "Label_2"}, {"Chat", "Opened", "Label_9", "a,b"}},
           {{"CATEGORY_OTHER"}, {"Archived", "Opened", "CATEGORY_OTHER"}},
           {{"DRAFT", "SPAM"}, {"Drafts", "Spam", "Opened"}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(ids));
    EXPECT_EQ(takeoutLabels(ids, names), want);
  }
}

TEST(Mbox, JoinsLabelsQuotingCommasAndQuotes) {
  EXPECT_EQ(joinLabels({}), "");
  EXPECT_EQ(joinLabels({"Inbox", "Opened"}), "Inbox,Opened");
  // Only names with a comma or a double quote are put in quotes; the space in "x y" does not call
  // for them.
  EXPECT_EQ(joinLabels({"a,b", "say \"hi\"", "\"", "x y"}), "\"a,b\",\"say hi\",\"\",x y");
}

}  // namespace
}  // namespace ambervale::archive
