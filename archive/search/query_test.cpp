// The query language read into terms and conditions, without an index.
#include "archive/search/query.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ambervale::archive {
namespace {

// Flattens the parsed parts into one string, so a case checks terms, labels and filters in a
// single comparison. Set filters print in the fixed order read, unread, starred, attachments,
// whatever their order in the query.
std::string parts(std::string_view text, const std::vector<std::string>& me = {}) {
  QueryParts p = ParseQuery(text, me);
  return fmt::format("terms [{}] labels [{}]{}{}{}{}", fmt::join(p.terms, " "), fmt::join(p.labels, " "),
                     p.read ? " read" : "", p.unread ? " unread" : "", p.starred ? " starred" : "",
                     p.attachments ? " attachments" : "");
}

TEST(ParseQuery, TermsLabelsAndFilters) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A token with an unknown key is split as a whole: the colon is no word character, so foo:bar
  // gives "foo"* and "bar"*. A value without word characters (from:!!!) still adds the term "",
  // which matches nothing, while in:"" is empty once its quotes are trimmed and is skipped. Keys
  // ignore case; words and label values keep theirs.
  const Case cases[] = {
      {"", "terms [] labels []"},
      {"lunch", R"(terms ["lunch"*] labels [])"},
      {"noon works", R"(terms ["noon"* "works"*] labels [])"},
      {"from:ann", R"(terms [sender:"ann"*] labels [])"},
      {"FROM:\"ann lee\"", R"(terms [sender:"ann"* sender:"lee"*] labels [])"},
      {"to:ann@x.org cc:bob", R"(terms [recipients:"ann@x.org"* recipients:"bob"*] labels [])"},
      {"subject:\"plans lunch\"", R"(terms [subject:"plans"* subject:"lunch"*] labels [])"},
      {"filename:report", R"(terms [attachments:"report"*] labels [])"},
      {"in:inbox label:Work", "terms [] labels [inbox Work]"},
      {"label:\"my label\"", "terms [] labels [my label]"},
      {"is:read is:Unread is:STARRED", "terms [] labels [] read unread starred"},
      {"is:important", "terms [] labels []"},
      {"has:attachments has:pdf", "terms [] labels [] attachments"},
      {"foo:bar", R"(terms ["foo"* "bar"*] labels [])"},
      {"from:!!!", R"(terms [sender:""] labels [])"},
      {"!!!", R"(terms [""] labels [])"},
      {"in:\"\" lunch", R"(terms ["lunch"*] labels [])"},
      {"don't e-mail A.B", R"(terms ["don't"* "e-mail"* "A.B"*] labels [])"},
      {"über 日本語", R"(terms ["über"* "日本語"*] labels [])"},
      {"from:ann subject:lunch is:unread in:work x",
       R"(terms [sender:"ann"* subject:"lunch"* "x"*] labels [work] unread)"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed text tells which query
  // failed.
  for (const auto& c : cases) EXPECT_EQ(parts(c.text), c.want) << c.text;
}

// "me" of to:, cc: and from: is any of the account's addresses, each a phrase of its words.
TEST(ParseQuery, MeIsTheAccountsAddresses) {
  // The repeated address and "!!", which holds no word, must both drop out, leaving two phrases.
  const std::vector<std::string> me = {"me@example.com", "Me.Work@example.org", "me@example.com", "!!"};
  struct Case {
    const char* text;
    std::vector<std::string> me;
    const char* want;
  };
  // Address phrases carry no * because they match whole words; two or more are ORed in
  // parentheses, one stands bare. The list {"!!"} is not empty, so to:me still takes the address
  // path and ends as "", whereas an empty list leaves the prefix term "me"*.
  const Case cases[] = {
      {"to:me", me, R"(terms [recipients:("me@example.com" OR "Me.Work@example.org")] labels [])"},
      {"CC:ME lunch", me, R"(terms [recipients:("me@example.com" OR "Me.Work@example.org") "lunch"*] labels [])"},
      {"from:me", me, R"(terms [sender:("me@example.com" OR "Me.Work@example.org")] labels [])"},
      {"from:me", {"me@example.com"}, R"(terms [sender:"me@example.com"] labels [])"},
      {"to:\"me\"", {"me@example.com"}, R"(terms [recipients:"me@example.com"] labels [])"},
      {"to:me", {"!!"}, R"(terms [recipients:""] labels [])"},
      // Without the account's addresses, and elsewhere, "me" stays a word.
      {"to:me", {}, R"(terms [recipients:"me"*] labels [])"},
      {"me subject:me to:meg", me, R"(terms ["me"* subject:"me"* recipients:"meg"*] labels [])"},
  };
  for (const auto& c : cases) EXPECT_EQ(parts(c.text, c.me), c.want) << c.text;
}

}  // namespace
}  // namespace ambervale::archive
