#include "ambervale/common/ports.h"

#include "ambervale/common/links.h"

namespace ambervale::common {

bool Workspace::openUrl(const QUrl& url) {
  if (!isOpenable(url)) return false;
  return openAllowed(url);
}

namespace {
class SystemClock : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
}  // namespace

Clock& Clock::system() {
  static SystemClock c;
  return c;
}

}  // namespace ambervale::common
