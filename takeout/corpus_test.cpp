// Real mailboxes from other projects' test data, read in place beside the project.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/text.h"
#include "takeout/takeout.h"
#include "testing/corpora.h"

namespace ambervale::takeout {
namespace {

namespace fs = std::filesystem;

fs::path corpus() { return ambervale::testing::SharedCorpus("mbox"); }

std::vector<Message> readAll(const fs::path& p) {
  std::vector<Message> out;
  auto sources = Sources({p});
  EXPECT_TRUE(sources) << sources.error().text();
  if (!sources) return out;
  EXPECT_EQ(sources->size(), 1u);
  auto r = sources->front().Read([&](const Message& m, int64_t) -> Result<void> {
    out.push_back(m);
    return {};
  });
  EXPECT_TRUE(r) << r.error().text();
  return out;
}

// The first Subject field of a header block.
std::string subject(std::string_view raw) {
  raw = raw.substr(0, raw.find("\r\n\r\n"));
  size_t at = raw.starts_with("Subject:") ? 0 : raw.find("\r\nSubject:");
  if (at == std::string_view::npos) return "";
  if (at) at += 2;
  raw = raw.substr(at + 8);
  return std::string(TrimSpace(raw.substr(0, raw.find("\r\n"))));
}

// The Subject lines of a summary file, in order.
std::vector<std::string> summarySubjects(const fs::path& p) {
  std::vector<std::string> out;
  auto text = ReadFile(p);
  EXPECT_TRUE(text);
  if (!text) return out;
  std::string_view t = *text;
  while (!t.empty()) {
    std::string_view line = t.substr(0, t.find('\n'));
    t = line.size() < t.size() ? t.substr(line.size() + 1) : std::string_view{};
    if (line.starts_with("Subject:")) out.emplace_back(TrimSpace(line.substr(8)));
  }
  return out;
}

// The bytes a message of the mbox should come back as: CR LF line ends, and without the empty line
// before the next From line, which parts the messages and which these files keep as their last.
std::string asRaw(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  if (out.ends_with("\r\n\r\n")) out.resize(out.size() - 2);
  return out;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    AMBERVALE_NEED_CORPUS(corpus());
  }
};

TEST_F(Corpus, GmaneListMessagesComeBackWhole) {
  auto got = readAll(corpus() / "mime4j-rlug.mbox");
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    auto want = ReadFile(corpus() / fmt::format("mime4j-rlug.expected-{}.eml", i));
    ASSERT_TRUE(want);
    EXPECT_EQ(got[i].Raw, asRaw(*want));
    EXPECT_EQ(got[i].ID, "");  // "news@gmane.org" is no Gmail id
    EXPECT_EQ(FormatRFC3339UTC(got[i].Date), "2003-03-04T03:33:20Z");
  }
}

TEST_F(Corpus, MailboxesSplitIntoTheirSummarisedMessages) {
  struct Case {
    std::string name;
    size_t count;
  };
  for (const auto& [name, count] : {Case{"mimekit-content-length", 29}, Case{"mimekit-issue1189", 4}}) {
    SCOPED_TRACE(name);
    auto got = readAll(corpus() / (name + ".mbox"));
    auto want = summarySubjects(corpus() / (name + ".summary.txt"));
    ASSERT_EQ(got.size(), count);
    ASSERT_EQ(want.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(subject(got[i].Raw), want[i]) << i;
  }
}

TEST_F(Corpus, GmailIdsWithoutADateAndNetscapeDates) {
  auto gmail = readAll(corpus() / "mimekit-issue1189.mbox");
  ASSERT_EQ(gmail.size(), 4u);
  EXPECT_EQ(gmail[0].ID, "1998708b985b8537");  // From 1844347792267117879@xxx
  EXPECT_TRUE(IsZero(gmail[0].Date));

  auto netscape = readAll(corpus() / "mimekit-content-length.mbox");
  ASSERT_EQ(netscape.size(), 29u);
  EXPECT_TRUE(IsZero(netscape[0].Date));                                  // "From - "
  EXPECT_EQ(FormatRFC3339UTC(netscape[3].Date), "1996-06-03T12:50:27Z");  // "Mon Jun  3 12:50:27 1996"
  // Its two quoted body lines lose one ">".
  int unquoted = 0;
  for (const auto& m : netscape)
    for (size_t at = m.Raw.find("\r\nFrom "); at != std::string::npos; at = m.Raw.find("\r\nFrom ", at + 1)) ++unquoted;
  EXPECT_EQ(unquoted, 2);
}

TEST_F(Corpus, UnescapedBodyFromLinesStartMessages) {
  // This mailbox leaves "From Russia with love" unescaped in its bodies and begins with a byte-order
  // mark; a reader of the escaped form cannot tell such lines from separators, so they split.
  auto got = readAll(corpus() / "mimekit-unmunged.mbox");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Raw, "\r\nWhat does Thunderbird do?\r\n");
  EXPECT_TRUE(got[1].Raw.starts_with("From: Jeffrey Stedfast <jeff@xamarin.com>\r\n")) << got[1].Raw;
  EXPECT_EQ(got[2].Raw, "Year: 1963\r\n\r\nWhat did Thunderbird do this time?\r\n");
}

}  // namespace
}  // namespace ambervale::takeout
