/*
 * Builds errors with Errorf, Sentinel, WithPayload and SystemError and checks what can still be
 * got out of them: the text, a sentinel's identity, a typed payload, and plain words for system
 * and database codes. Errors are mostly wrapped first, so a lookup has to walk the chain instead
 * of stopping at the outermost text. The two word tables compare renderings of the same error; an
 * empty words entry marks a code without plain words, for which the error's own text must come
 * back.
 */
#include "base/error.h"
#include "base/system_words.h"

#include <gtest/gtest.h>

namespace ambervale {
namespace {

const Error kTestSentinel = Error::Sentinel("test sentinel");

// Payload type declared by the test itself, so As is tried with a type besides Errno.
struct Api {
  int status;
};

TEST(Error, WrapKeepsTextAndSentinel) {
  Error inner = Errorf("reading x: {}", kTestSentinel);
  // Two wraps deep: Is has to pass through inner to reach the sentinel.
  Error outer = Errorf("opening {}: {}", "/a", inner);
  EXPECT_EQ(outer.text(), "opening /a: reading x: test sentinel");
  EXPECT_TRUE(Is(outer, kTestSentinel));
  EXPECT_FALSE(Is(Errorf("plain"), kTestSentinel));
  EXPECT_FALSE(Is(Error("test sentinel"), kTestSentinel));  // same text, other identity
}

TEST(Error, SentinelBesideAnotherCause) {
  Error other("disk gone");
  // Only the sentinel goes in as an error, the other cause as bare text; the sentinel is found
  // though it stands first in the format, not at its end.
  Error e = Errorf("{} ({})", kTestSentinel, other.text());
  EXPECT_EQ(e.text(), "test sentinel (disk gone)");
  EXPECT_TRUE(Is(e, kTestSentinel));
}

TEST(Error, PayloadFoundThroughChain) {
  Error api = Error::WithPayload("403 Forbidden", Api{403});
  Error e = Errorf("listing: {}", api);
  ASSERT_NE(As<Api>(e), nullptr);
  EXPECT_EQ(As<Api>(e)->status, 403);
  // Asking for another payload type gives null, so As can be used as a test before its result is
  // read.
  EXPECT_EQ(As<Errno>(e), nullptr);
  Error sys = SystemError("open /x", ENOENT);
  EXPECT_EQ(sys.text(), "open /x: No such file or directory");
  EXPECT_EQ(As<Errno>(sys)->code, ENOENT);
}

// A database's own texts never reach a person as they are: put in words in place, kept whole for
// the log (Worded).
TEST(Error, DatabaseTextsInWords) {
  struct Case {
    int code;
    std::string raw, words;
  };
  // The fifth row is an extended SQLite code: 8 | (6 << 8) is 1544, whose low byte is still 8, so
  // it must get the same words as plain 8.
  for (const auto& c : {Case{11, "database disk image is malformed", "the index is damaged"},
                        Case{26, "file is not a database", "the index is damaged"},
                        Case{14, "unable to open database file", "the index cannot be opened"},
                        Case{8, "attempt to write a readonly database", "the index cannot be written"},
                        Case{8 | (6 << 8), "attempt to write a readonly database", "the index cannot be written"},
                        Case{13, "database or disk is full", "the disk is full"},
                        Case{10, "disk I/O error", "the disk failed while reading or writing the index"},
                        Case{1, "no such table: x", ""}}) {
    SCOPED_TRACE(c.raw);
    const Error raw = Error::WithPayload(c.raw, SqliteCode{c.code});
    const Error wrapped = Errorf("history: {}", raw);
    EXPECT_EQ(SystemWords(wrapped), c.words);
    if (c.words.empty()) {
      EXPECT_EQ(Spoken(wrapped), "history: " + c.raw);
      EXPECT_EQ(Worded(wrapped), wrapped.text());
    } else {
      // For code 13 this reads "history: the disk is full": only the database's part is replaced,
      // while Worded below gives "the disk is full (history: database or disk is full)".
      EXPECT_EQ(Spoken(wrapped), "history: " + c.words);
      EXPECT_EQ(Spoken(raw), c.words);
      EXPECT_EQ(Worded(wrapped), c.words + " (history: " + c.raw + ")");
    }
  }
  // Words already said are not said twice; a text that holds no database's text stays.
  const Error said = Errorf("the index is damaged: {}", Error::WithPayload("database disk image is malformed", SqliteCode{11}));
  EXPECT_EQ(Spoken(said), said.text());
  EXPECT_EQ(Spoken(Error("plain")), "plain");
  // Spoken leaves an Errno text as it is; for the same code PlainWords would say "the disk is
  // full".
  EXPECT_EQ(Spoken(SystemError("write", ENOSPC)), "write: No space left on device");
}

}  // namespace
}  // namespace ambervale

namespace ambervale {
namespace {

// A system error reads in a person's words, through any wrapping; the log's form keeps the text
// with its path after them; an error without a known code keeps its own text.
TEST(Error, SystemErrorsInWords) {
  struct Case {
    int code;
    std::string words;
  };
  // Two codes may share one text, as ENOSPC and EDQUOT do; EBUSY is the row that takes the
  // fallback branch.
  for (const auto& c : {Case{ENOSPC, "the disk is full"}, Case{EDQUOT, "the disk is full"},
                        Case{ENOENT, "the file or folder is not there any more"},
                        Case{EACCES, "ambervale is not allowed to use that file or folder"},
                        Case{EROFS, "the disk can only be read, not written to"}, Case{EBUSY, ""}}) {
    SCOPED_TRACE(c.code);
    const Error raw = SystemError("write", c.code);
    const Error wrapped = Errorf("writing {}: {}", "/media/b/x.eml", raw);
    EXPECT_EQ(SystemWords(wrapped), c.words);
    if (c.words.empty()) {
      EXPECT_EQ(Worded(wrapped), wrapped.text());
      EXPECT_EQ(PlainWords(wrapped), wrapped.text());
    } else {
      EXPECT_EQ(Worded(wrapped), c.words + " (" + wrapped.text() + ")");
      EXPECT_EQ(PlainWords(wrapped), c.words);
    }
  }
  EXPECT_EQ(Worded(SystemError("write", ENOSPC)), "the disk is full (write: No space left on device)");
  // Without a code SystemWords stays empty, which is how a caller tells that there are no plain
  // words.
  EXPECT_EQ(SystemWords(Error("plain")), "");
  EXPECT_EQ(PlainWords(Error("plain")), "plain");
}

}  // namespace
}  // namespace ambervale
