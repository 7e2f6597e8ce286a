// What a click on a link in a message hands over. The web engine repairs what it follows
// ("http:///etc/passwd" becomes "http://etc/passwd"), so a click is handed over only as the
// message itself wrote one of its links, and a mailto: link becomes a new message rather than
// going to the desktop.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ambervale::mail {

// The href values of html's elements, as written (character references read, the white space
// a browser drops from an address dropped).
QStringList writtenLinks(const QString& html);

// The link of written that clicked stands for, as the message wrote it, when that address is one
// the program opens (common::isOpenable); none otherwise: nothing is handed over then.
std::optional<QUrl> linkToHand(const QUrl& clicked, const QStringList& written);

// The fields of a new message a mailto: address gives (RFC 6068): its addresses and those of its
// "to", "cc" and "bcc" fields, its "subject" and its "body" (line breaks as "\n"); the other
// fields (an "attach" among them) are left out. None for any other scheme.
struct MailtoFields {
  QString to, cc, bcc, subject, body;
  bool operator==(const MailtoFields&) const = default;
};
std::optional<MailtoFields> mailtoFields(const QUrl& url);

}  // namespace ambervale::mail
