#include "ambervale/common/ports.h"

#include <filesystem>

#include "ambervale/common/links.h"

namespace ambervale::common {

bool Workspace::openUrl(const QUrl& url) {
  if (!isOpenable(url)) return false;
  return openAllowed(url);
}

std::optional<QString> Panels::folder(const QString& message, const QString& prompt, const QString& directory) {
  Open o;
  o.message = message;
  o.prompt = prompt;
  o.directory = directory;
  o.files = false;
  o.folders = true;
  o.canCreateFolders = true;
  const auto chosen = open(o);
  if (!chosen || chosen->isEmpty() || chosen->front().isEmpty()) return std::nullopt;
  return chosen->front();
}

QString parentFolder(const QString& path) {
  std::string p = path.toStdString();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return QString::fromStdString(std::filesystem::path(p).parent_path().string());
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
