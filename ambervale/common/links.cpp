/*
 * Decides which addresses may be opened: isOpenable judges a parsed URL by its scheme, and
 * openableLink parses text first, then applies that test and an optional narrower list.
 */
#include "ambervale/common/links.h"

namespace ambervale::common {

bool isOpenable(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) return !url.host().isEmpty();
  // These schemes carry no host; what follows the colon is the path, so a bare "mailto:" is
  // refused.
  if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) return !url.path().isEmpty();
  return false;
}

std::optional<QUrl> openableLink(const QString& text, std::initializer_list<const char*> schemes) {
  QUrl url(text, QUrl::StrictMode);
  if (!isOpenable(url)) return std::nullopt;
  if (schemes.size() > 0) {
    const QString scheme = url.scheme().toLower();
    bool listed = false;
    for (const char* s : schemes) listed = listed || scheme == QLatin1String(s);
    if (!listed) return std::nullopt;
  }
  return url;
}

}  // namespace ambervale::common
