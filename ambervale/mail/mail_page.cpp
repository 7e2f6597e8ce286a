/*
 * Builds the page a message is shown in and answers, from the arguments alone, what that page may
 * do. pageFor puts the policy for the picture setting ahead of the message's HTML, whose inline
 * frame documents withoutFrameDocuments has renamed. pageKey reduces HTML and setting to a short
 * key, pageUrl turns that into an address, and decide lets a load run only to the address its
 * caller expects. requestAllowed and webViewBlocked stand apart: one judges single requests, the
 * other whether a view may start.
 */
#include "ambervale/mail/mail_page.h"

#include <QHash>
#include <QRegularExpression>

namespace ambervale::mail {

QString contentPolicy(bool remote) { return QString::fromLatin1(remote ? kRemotePolicy : kLocalPolicy); }

QString pageFor(const QString& html, bool remote) {
  QString page;
  page.reserve(html.size() + 1024);
  page += QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n");
  // A policy in a meta element governs only what the parser meets after it, so it must come before
  // the message's HTML. The policies use single quotes inside, which keeps this double-quoted
  // attribute whole.
  page += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + contentPolicy(remote) +
          QStringLiteral("\">");
  page += QStringLiteral(
      "<style>/* The page's margin sits on html, with !important: messages often set the body's margin to "
      "nothing. */"
      "html{background:#fff;padding:20px 28px !important;margin:0 !important;box-sizing:border-box}"
      "body{font:14px/1.5 -apple-system,sans-serif;color:#1d1d1f;word-wrap:break-word;overflow-wrap:anywhere;"
      "margin:0}"
      "img{max-width:100%;height:auto}pre{white-space:pre-wrap}</style></head><body>");
  page += withoutFrameDocuments(html);
  page += QStringLiteral("</body></html>");
  return page;
}

QString withoutFrameDocuments(const QString& html) {
  // The lookahead leaves the character after the name unread, so "<iframes" is no match and
  // "<iframe>" ends the attribute loop at once.
  static const QRegularExpression frame(QStringLiteral("<i?frame(?=[\\s/>])"), QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype pos = 0;
  for (auto it = frame.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    // A match inside a tag already passed, such as "<iframe" in a quoted title, was copied with
    // that tag.
    if (m.capturedStart() < pos) continue;
    qsizetype i = m.capturedEnd();
    out += QStringView(html).mid(pos, i - pos);
    // Through the tag's attributes to its end; a quoted value is passed whole.
    bool value = false;  // after "=": a value comes, not a name
    while (i < html.size() && html[i] != QLatin1Char('>')) {
      const QChar c = html[i];
      if (value && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
        qsizetype close = html.indexOf(c, i + 1);
        // An unclosed quote runs to the end of the text, which is copied as it is.
        if (close < 0) close = html.size() - 1;
        out += QStringView(html).mid(i, close - i + 1);
        i = close + 1;
        value = false;
        continue;
      }
      // Blanks leave value set, so in "title= srcdoc" the word still counts as a value and keeps
      // its name.
      if (c.isSpace() || c == QLatin1Char('/')) {
        out += c;
        ++i;
        continue;
      }
      if (c == QLatin1Char('=')) {
        out += c;
        ++i;
        value = true;
        continue;
      }
      // A name or an unquoted value, up to a blank, "/", "=" or the tag's end.
      qsizetype end = i;
      while (end < html.size() && !html[end].isSpace() && html[end] != QLatin1Char('>') &&
             html[end] != QLatin1Char('=') && (value || html[end] != QLatin1Char('/'))) {
        ++end;
      }
      const QStringView word = QStringView(html).mid(i, end - i);
      if (!value && word.compare(QLatin1String("srcdoc"), Qt::CaseInsensitive) == 0) out += QLatin1String("data-blocked-srcdoc");
      else out += word;
      value = false;
      i = end;
    }
    pos = i;
  }
  out += QStringView(html).mid(pos);
  return out;
}

QString pageKey(const QString& html, bool remote) {
  return QString::fromLatin1(remote ? "true" : "false") + QLatin1Char('|') + QString::number(qHash(html));
}

QUrl pageUrl(const QString& key) {
  QUrl u;
  u.setScheme(QString::fromLatin1(kPageScheme));
  // The key "true|123" gives ambervale-mail:page/true-123.
  u.setPath(QStringLiteral("page/") + QString(key).replace(QLatin1Char('|'), QLatin1Char('-')));
  return u;
}

NavigationVerdict decide(Navigation kind, const QUrl& url, bool mainFrame, const std::optional<QUrl>& expected) {
  if (kind == Navigation::linkClicked) {
    if (url.isEmpty()) return {};
    return {false, url};
  }
  // A redirect, reload, form or history step fails here even when its address equals expected.
  const bool own = kind == Navigation::typed || kind == Navigation::other;
  return {own && mainFrame && expected && url == *expected, std::nullopt};
}

bool requestAllowed(const QUrl& url, bool remote, bool picture) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String(kPageScheme) || scheme == QLatin1String("data")) return true;
  return remote && picture && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

std::optional<QString> webViewBlocked(bool root, const QString& disableSandbox, const QString& chromiumFlags,
                                      const QStringList& arguments) {
  if (!root) return std::nullopt;
  const QString off = QStringLiteral("--no-sandbox");
  // Whole words are compared, so "--no-sandboxes" does not count, and a variable set to "0" leaves
  // the sandbox on.
  const bool sandboxOff = (!disableSandbox.isEmpty() && disableSandbox != QLatin1String("0")) ||
                          chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(off) ||
                          arguments.contains(off);
  if (sandboxOff) return std::nullopt;
  return QString::fromUtf8(kPlainAsRoot);
}

}  // namespace ambervale::mail
