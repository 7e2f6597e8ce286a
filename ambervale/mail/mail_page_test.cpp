/*
 * Checks the page's rules as plain values, with no web engine: what blocks the view, how the HTML
 * is framed, and which navigations and requests pass. Functions that depend on each other are also
 * tested together: pageFor with withoutFrameDocuments, pageUrl with pageKey, and decide with a
 * recording workspace that receives the links it offers. Most expected page text is spelled out,
 * so a change to a policy or style string has to be made here too.
 */
#include "ambervale/mail/mail_page.h"

#include <gtest/gtest.h>

#include "testing/app/recording_ports.h"

namespace ambervale::mail {
namespace {

TEST(MailPage, TheWebViewIsBlockedOnlyAsRootWithItsSandboxOn) {
  struct Case {
    const char* name;
    bool root;
    QString disable, flags;
    QStringList arguments;
    bool blocked;
  };
  // Each root row turns the sandbox off in at most one way, so the variable, the flags and the
  // arguments are each shown to be enough alone. The value "0" and the flag "--no-sandboxes" do
  // not count.
  for (const auto& c : {
           Case{"a user", false, "", "", {"ambervale"}, false},
           Case{"root", true, "", "", {"ambervale"}, true},
           Case{"root, sandbox off by environment", true, "1", "", {"ambervale"}, false},
           Case{"root, the variable set to 0", true, "0", "", {"ambervale"}, true},
           Case{"root, --no-sandbox in the flags", true, "", "--disable-gpu --no-sandbox", {"ambervale"}, false},
           Case{"root, a flag that only starts alike", true, "", "--no-sandboxes", {"ambervale"}, true},
           Case{"root, --no-sandbox given", true, "", "", {"ambervale", "--no-sandbox"}, false},
       }) {
    SCOPED_TRACE(c.name);
    const auto why = webViewBlocked(c.root, c.disable, c.flags, c.arguments);
    EXPECT_EQ(why.has_value(), c.blocked);
    if (why) {
      EXPECT_EQ(*why, "Shown as plain text: the web view does not start while ambervale runs as root.");
    }
  }
}

TEST(MailPage, FramesTheHtmlUnderTheBlockingPolicy) {
  const QString html = "<p onclick=\"x()\">Hi <b>there</b></p><script>document.title='ran'</script>";
  const QString page = pageFor(html, false);
  // The start is one fixed run of text: only the charset may come between the head's opening tag
  // and the policy.
  EXPECT_TRUE(page.startsWith("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
                              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                              "data:; style-src 'unsafe-inline'; font-src data:\"><style>"));
  for (const char* rule :
       {"html{background:#fff;padding:20px 28px !important;margin:0 !important;box-sizing:border-box}",
        "body{font:14px/1.5 -apple-system,sans-serif;color:#1d1d1f;word-wrap:break-word;overflow-wrap:anywhere;margin:0}",
        "img{max-width:100%;height:auto}pre{white-space:pre-wrap}"}) {
    EXPECT_TRUE(page.contains(rule)) << rule;
  }
  // This HTML has no frame, so it must come through unchanged, script and onclick included;
  // stopping those is the policy's work, not pageFor's.
  EXPECT_TRUE(page.endsWith("</style></head><body>" + html + "</body></html>"));
  EXPECT_EQ(page.count("Content-Security-Policy"), 1);
}

TEST(MailPage, RemotePicturesTakeTheSecondPolicy) {
  const QString page = pageFor("<img src=\"https://x/p.png\">", true);
  // Pictures alone: styles stay inline and fonts data: only.
  EXPECT_TRUE(page.contains("content=\"default-src 'none'; img-src * data:; style-src 'unsafe-inline'; font-src "
                            "data:\">"));
  // The policies differ in "img-src data:" against "img-src * data:", so neither contains the
  // other, and this shows that the stricter one is gone.
  EXPECT_FALSE(page.contains(kLocalPolicy));
}

// In the second row both srcdoc names change, whatever their case and quoting, and the slash after
// y stays with the value. In the row with title=srcdoc the word after "=" is a value and stays,
// and the quoted ">" does not end the tag, so the last srcdoc is still found.
TEST(MailPage, FramesLoseTheirInlineDocumentsAndNothingElseChanges) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<iframe srcdoc=\"<img src='https://t.example/p.png'>\"></iframe>",
       "<iframe data-blocked-srcdoc=\"<img src='https://t.example/p.png'>\"></iframe>"},
      {"<IFRAME width=10 SRCDOC='<b>x</b>' srcdoc=y/>", "<IFRAME width=10 data-blocked-srcdoc='<b>x</b>' data-blocked-srcdoc=y/>"},
      {"<frame\nsrcdoc=\"a\">", "<frame\ndata-blocked-srcdoc=\"a\">"},
      // A value that reads "srcdoc", a quoted ">" and other tags stay as they are.
      {"<iframe title=srcdoc alt=\"a > srcdoc=\" srcdoc=z>", "<iframe title=srcdoc alt=\"a > srcdoc=\" data-blocked-srcdoc=z>"},
      {"<p srcdoc=\"x\">srcdoc=1</p><iframes srcdoc=2>", "<p srcdoc=\"x\">srcdoc=1</p><iframes srcdoc=2>"},
      {"<iframe srcdoc=\"unclosed", "<iframe data-blocked-srcdoc=\"unclosed"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutFrameDocuments(c.html), c.want) << c.html;
  // Shows that pageFor does the renaming itself, here with pictures allowed.
  EXPECT_TRUE(pageFor("<iframe srcdoc=\"x\"></iframe>", true).contains("<iframe data-blocked-srcdoc=\"x\"></iframe>"));
}

TEST(MailPage, KeyChangesWithTheHtmlOrThePicturesOnly) {
  // A key that varied for the same input would load the page again each time.
  EXPECT_EQ(pageKey("<p>a</p>", false), pageKey("<p>a</p>", false));
  EXPECT_TRUE(pageKey("<p>a</p>", false).startsWith("false|"));
  EXPECT_TRUE(pageKey("<p>a</p>", true).startsWith("true|"));
  EXPECT_NE(pageKey("<p>a</p>", false), pageKey("<p>b</p>", false));
  EXPECT_NE(pageKey("<p>a</p>", false), pageKey("<p>a</p>", true));
  EXPECT_EQ(pageUrl(pageKey("x", true)).scheme(), kPageScheme);
  // The picture setting reaches the address too, so a load for one setting does not match the
  // address expected for the other.
  EXPECT_NE(pageUrl(pageKey("x", true)), pageUrl(pageKey("x", false)));
}

TEST(MailPage, OnlyThePagesOwnLoadNavigates) {
  const QUrl own = pageUrl(pageKey("<p>a</p>", false));
  const QUrl web("https://example.com/");
  // The second redirect row and the history and reload rows use the expected address itself, so
  // their refusal comes from the kind alone.
  struct Case {
    const char* what;
    Navigation kind;
    QUrl url;
    bool mainFrame;
    // None stands for a page whose load is already used up; decide keeps no state, so its caller
    // has to clear this.
    std::optional<QUrl> expected;
    NavigationVerdict verdict;
  } cases[] = {
      {"the page's own load", Navigation::typed, own, true, own, {true, {}}},
      {"the same as other", Navigation::other, own, true, own, {true, {}}},
      {"once loaded, no second time", Navigation::typed, own, true, std::nullopt, {false, {}}},
      {"a meta refresh to the web", Navigation::redirect, web, true, own, {false, {}}},
      {"a meta refresh to itself", Navigation::redirect, own, true, own, {false, {}}},
      {"a form", Navigation::formSubmitted, web, true, own, {false, {}}},
      {"back and forward", Navigation::backForward, own, true, own, {false, {}}},
      {"a reload", Navigation::reload, own, true, own, {false, {}}},
      {"a frame", Navigation::other, own, false, own, {false, {}}},
      {"another address typed", Navigation::typed, web, true, own, {false, {}}},
      {"a clicked link goes out", Navigation::linkClicked, web, true, own, {false, web}},
      {"a clicked link without an address", Navigation::linkClicked, QUrl(), true, own, {false, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.kind, c.url, c.mainFrame, c.expected), c.verdict) << c.what;
}

TEST(MailPage, ClickedLinksPassTheAllowListOnly) {
  common::RecordingWorkspace ws;
  for (const char* link : {"https://example.com/a", "mailto:a@b.example", "file:///etc/passwd", "javascript:alert(1)",
                           "foo:bar", "smb://host/share"}) {
    // A click is offered even when no load is expected, and decide does not look at its scheme.
    auto v = decide(Navigation::linkClicked, QUrl(link), true, std::nullopt);
    EXPECT_FALSE(v.allow) << link;
    ASSERT_TRUE(v.open) << link;
    ws.openUrl(*v.open);
  }
  // Six links are offered and two are recorded, so the choice among schemes falls to the
  // workspace.
  EXPECT_EQ(ws.opened, (std::vector<QString>{"https://example.com/a", "mailto:a@b.example"}));
}

// The page's own address and data: pass with remote off, while the file:, ftp: and cid: rows have
// both flags set and still fail. A web address needs both flags, as the style sheet and font rows
// show with remote alone.
TEST(MailPage, RequestsLeaveOnlyForPicturesAllowed) {
  struct Case {
    const char* url;
    bool remote, picture, allowed;
  } cases[] = {
      {"ambervale-mail:page/false-1", false, false, true}, {"data:image/png;base64,AAAA", false, true, true},
      {"https://t.example/p.gif", false, true, false},     {"http://t.example/p.gif", false, true, false},
      {"https://t.example/p.gif", true, true, true},       {"http://t.example/p.gif", true, true, true},
      // After Load Pictures, a style sheet, a font or a preload from the web stays blocked.
      {"https://t.example/s.css", true, false, false},     {"http://t.example/f.woff", true, false, false},
      {"file:///etc/passwd", true, true, false},           {"ftp://t.example/x", true, true, false},
      {"cid:part1@x", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requestAllowed(QUrl(c.url), c.remote, c.picture), c.allowed) << c.url << c.remote << c.picture;
  }
}

}  // namespace
}  // namespace ambervale::mail
