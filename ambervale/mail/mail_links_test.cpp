/*
 * Checks the steps between a message's HTML and what a click hands over: links are collected as
 * written, a clicked address is matched back to one of them, and a mailto: address is split into
 * the fields of a new message. Each test feeds literals to one function, so the steps are checked
 * apart from each other and without a web engine.
 */
#include "ambervale/mail/mail_links.h"

#include <gtest/gtest.h>

namespace ambervale::mail {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MailtoFields and outside the unnamed one; a failed comparison then prints the fields instead of
// raw bytes.
void PrintTo(const MailtoFields& f, std::ostream* os) {
  *os << "{to " << f.to.toStdString() << ", cc " << f.cc.toStdString() << ", bcc " << f.bcc.toStdString()
      << ", subject " << f.subject.toStdString() << ", body " << f.body.toStdString() << "}";
}

namespace {

TEST(MailLinks, TheLinksAsTheHtmlWritesThem) {
  const QString html =
      "<p><a href=\"https://example.com/a?x=1&amp;y=2\">one</a> <A HREF='http:///etc/passwd'>two</A>"
      "<a class=x href=mailto:bob@example.org>three</a><area href=\" https://example.com/\n map \">"
      "<a title=\"href=https://not.a.link/\">four</a><a href=\"&#104;ttps://example.com/ref\">five</a>"
      "<a href=\"https://example.com/a?x=1&amp;y=2\">again</a>";
  // Seven elements give five links: the title that only mentions href= gives none, and the
  // repeated first address is listed once, at its first place. In the area's address the outer
  // blanks and the line break go, but the inner space stays.
  EXPECT_EQ(writtenLinks(html),
            (QStringList{"https://example.com/a?x=1&y=2", "http:///etc/passwd", "mailto:bob@example.org",
                         "https://example.com/ map", "https://example.com/ref"}));
  EXPECT_TRUE(writtenLinks("plain text with https://example.com").isEmpty());
}

// What a click hands over: only a link the message wrote, read as it wrote it, that the program
// opens; the engine's repairs of it match nothing.
TEST(MailLinks, OnlyAWrittenOpenableLinkIsHandedOver) {
  // The file: and javascript: links are written here yet refused below, so being written is not
  // enough.
  const QStringList written{"https://Example.com/a b", "http:///etc/passwd", "https://example.com",
                            "mailto:bob@example.org?subject=Hi%20Bob", "file:///etc/passwd",
                            "javascript:alert(1)", "https://example.com/x/../y"};
  struct Case {
    QString clicked;
    std::optional<QString> handed;  // the handed link, fully encoded
  } cases[] = {
      {"https://example.com/a%20b", "https://example.com/a%20b"},
      {"http://etc/passwd", std::nullopt},  // the engine's repair of "http:///etc/passwd"
      {"https://example.com/", "https://example.com"},
      {"mailto:bob@example.org?subject=Hi%20Bob", "mailto:bob@example.org?subject=Hi%20Bob"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://example.com/y", "https://example.com/x/../y"},
      {"https://elsewhere.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = linkToHand(QUrl(c.clicked), written);
    // Compared fully encoded, as the default text form would show %20 as a space.
    EXPECT_EQ(got ? std::optional<QString>(got->toString(QUrl::FullyEncoded)) : std::nullopt, c.handed)
        << c.clicked.toStdString();
  }
}

// Field names match in any case, "+" stays a plus, and an encoded %26 belongs to the subject
// instead of starting a new field. Addresses from the path and from repeated "to" fields are
// joined with ", ".
TEST(MailLinks, AMailtoGivesTheNewMessagesFields) {
  struct Case {
    QString url;
    std::optional<MailtoFields> want;
  } cases[] = {
      {"mailto:bob@example.org", MailtoFields{"bob@example.org", "", "", "", ""}},
      {"mailto:bob@example.org,cy@example.net?cc=dee@example.com&Subject=Hi%20Bob%20%26%20Cy&body=Line%201%0D%0ALine+2",
       MailtoFields{"bob@example.org, cy@example.net", "dee@example.com", "", "Hi Bob & Cy", "Line 1\nLine+2"}},
      {"mailto:?to=bob@example.org&to=cy@example.net&bcc=eve@example.com&attach=/etc/passwd",
       MailtoFields{"bob@example.org, cy@example.net", "", "eve@example.com", "", ""}},
      {"mailto:%22Bob%20M%22%20%3Cbob@example.org%3E", MailtoFields{"\"Bob M\" <bob@example.org>", "", "", "", ""}},
      {"https://example.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mailtoFields(QUrl(c.url)), c.want) << c.url.toStdString();
}

}  // namespace
}  // namespace ambervale::mail
