// The one allow-list of link schemes: the program opens https, http, mailto and tel addresses and
// nothing else (no file:, javascript:, smb: or custom schemes), whatever text a message, contact or
// event carries.
#pragma once

#include <initializer_list>
#include <optional>

#include <QString>
#include <QUrl>

namespace ambervale::common {

// True for a well-formed https or http address with a host, or a mailto or tel address.
bool isOpenable(const QUrl& url);

// text as a URL when it parses strictly and is openable; with schemes, only those of them.
std::optional<QUrl> openableLink(const QString& text, std::initializer_list<const char*> schemes = {});

}  // namespace ambervale::common
