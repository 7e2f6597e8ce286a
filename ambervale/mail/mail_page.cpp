#include "ambervale/mail/mail_page.h"

#include <QHash>

namespace ambervale::mail {

QString contentPolicy(bool remote) { return QString::fromLatin1(remote ? kRemotePolicy : kLocalPolicy); }

QString pageFor(const QString& html, bool remote) {
  QString page;
  page.reserve(html.size() + 1024);
  page += QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n");
  page += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + contentPolicy(remote) +
          QStringLiteral("\">");
  page += QStringLiteral(
      "<style>/* The page's margin sits on html, with !important: messages often set the body's margin to "
      "nothing. */"
      "html{background:#fff;padding:20px 28px !important;margin:0 !important;box-sizing:border-box}"
      "body{font:14px/1.5 -apple-system,sans-serif;color:#1d1d1f;word-wrap:break-word;overflow-wrap:anywhere;"
      "margin:0}"
      "img{max-width:100%;height:auto}pre{white-space:pre-wrap}</style></head><body>");
  page += html;
  page += QStringLiteral("</body></html>");
  return page;
}

QString pageKey(const QString& html, bool remote) {
  return QString::fromLatin1(remote ? "true" : "false") + QLatin1Char('|') + QString::number(qHash(html));
}

QUrl pageUrl(const QString& key) {
  QUrl u;
  u.setScheme(QString::fromLatin1(kPageScheme));
  u.setPath(QStringLiteral("page/") + QString(key).replace(QLatin1Char('|'), QLatin1Char('-')));
  return u;
}

NavigationVerdict decide(Navigation kind, const QUrl& url, bool mainFrame, const std::optional<QUrl>& expected) {
  if (kind == Navigation::linkClicked) {
    if (url.isEmpty()) return {};
    return {false, url};
  }
  const bool own = kind == Navigation::typed || kind == Navigation::other;
  return {own && mainFrame && expected && url == *expected, std::nullopt};
}

bool requestAllowed(const QUrl& url, bool remote) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String(kPageScheme) || scheme == QLatin1String("data")) return true;
  return remote && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

std::optional<QString> webViewBlocked(bool root, const QString& disableSandbox, const QString& chromiumFlags,
                                      const QStringList& arguments) {
  if (!root) return std::nullopt;
  const QString off = QStringLiteral("--no-sandbox");
  const bool sandboxOff = (!disableSandbox.isEmpty() && disableSandbox != QLatin1String("0")) ||
                          chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(off) ||
                          arguments.contains(off);
  if (sandboxOff) return std::nullopt;
  return QString::fromUtf8(kPlainAsRoot);
}

}  // namespace ambervale::mail
