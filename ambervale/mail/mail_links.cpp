/*
 * Finds the addresses written in a mail's HTML, matches a clicked URL to one of them, and splits a
 * mailto URL into compose fields. writtenLinks decodes the href values it finds; linkToHand takes
 * such a list and answers with the written address, not the clicked one. mailtoFields stands apart
 * and needs only its URL.
 */
#include "ambervale/mail/mail_links.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "ambervale/common/links.h"

namespace ambervale::mail {

namespace {

// The character references an attribute value may hold: numeric ones and the few named ones an
// address carries.
QString readReferences(const QString& value) {
  // Seven decimal or six hex digits are enough for the highest code point, 1114111 or 10FFFF, and
  // cannot overflow the conversion below. Other names, such as "&copy;", do not match and stay as
  // written.
  static const QRegularExpression ref(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos);?"));
  QString out;
  qsizetype at = 0;
  // One pass, whose output is not read again: "&amp;lt;" becomes "&lt;" and not "<".
  for (auto it = ref.globalMatch(value); it.hasNext();) {
    const auto m = it.next();
    out += value.mid(at, m.capturedStart() - at);
    const QString name = m.captured(1);
    if (name.startsWith(QLatin1Char('#'))) {
      const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
      bool ok = false;
      const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
      // Zero, surrogates and numbers past the last code point are no characters, so "&#xD800;"
      // gives U+FFFD.
      if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        const char32_t c = code;
        out += QString::fromUcs4(&c, 1);
      } else {
        out += QChar(0xFFFD);
      }
    } else {
      static const QHash<QString, QString> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
      out += named.value(name);
    }
    at = m.capturedEnd();
  }
  out += value.mid(at);
  // A browser drops tabs and line breaks anywhere in an address, and blanks at its ends.
  out.remove(QRegularExpression(QStringLiteral("[\t\n\r]")));
  return out.trimmed();
}

// The form two addresses are compared in: fully encoded, its path's dot segments resolved, a
// lone trailing slash aside.
QString comparable(const QUrl& url) {
  QUrl u = url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
  if (u.path() == QLatin1String("/")) u.setPath(QString());
  return u.toString(QUrl::FullyEncoded);
}

}  // namespace

QStringList writtenLinks(const QString& html) {
  static const QRegularExpression href(
      QStringLiteral("<[a-zA-Z][^>]*?\\shref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
      QRegularExpression::CaseInsensitiveOption);
  QStringList out;
  for (auto it = href.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    for (int i = 1; i <= 3; ++i) {
      // Tests whether the group took part, not whether it holds text, so href="" is listed as an
      // empty address.
      if (m.capturedStart(i) >= 0) {
        out << readReferences(m.captured(i));
        break;
      }
    }
  }
  out.removeDuplicates();
  return out;
}

std::optional<QUrl> linkToHand(const QUrl& clicked, const QStringList& written) {
  if (!clicked.isValid()) return std::nullopt;
  const QString wanted = comparable(clicked);
  for (const QString& w : written) {
    const QUrl u(w);
    // The first openable match in the list's order wins, in its written form.
    if (common::isOpenable(u) && comparable(u) == wanted) return u;
  }
  return std::nullopt;
}

std::optional<MailtoFields> mailtoFields(const QUrl& url) {
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return std::nullopt;
  MailtoFields f;
  auto add = [](QString& field, const QString& more) {
    const QString v = more.trimmed();
    if (v.isEmpty()) return;
    field += (field.isEmpty() ? QString() : QStringLiteral(", ")) + v;
  };
  // The addresses before "?" are separated by commas, as RFC 6068 writes them.
  for (const QString& a : url.path(QUrl::FullyDecoded).split(QLatin1Char(','))) add(f.to, a);
  const QUrlQuery query(url);
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    const QString k = key.toLower();
    if (k == QLatin1String("to")) add(f.to, value);
    else if (k == QLatin1String("cc")) add(f.cc, value);
    else if (k == QLatin1String("bcc")) add(f.bcc, value);
    else if (k == QLatin1String("subject") && f.subject.isEmpty()) f.subject = value;
    else if (k == QLatin1String("body") && f.body.isEmpty()) f.body = QString(value).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  }
  return f;
}

}  // namespace ambervale::mail
