/*
 * Holds the parts of the ports that need no desktop: the link check in front of openAllowed, the
 * folder panel expressed through open, and the choice of the buttons Return and Escape press.
 */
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
  // An empty list or an empty first path counts as cancelled too.
  if (!chosen || chosen->isEmpty() || chosen->front().isEmpty()) return std::nullopt;
  return chosen->front();
}

QString parentFolder(const QString& path) {
  // parent_path of "/a/b/" would be "/a/b", so trailing separators go first; the size check keeps
  // "/" itself.
  std::string p = path.toStdString();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return QString::fromStdString(std::filesystem::path(p).parent_path().string());
}

QuestionKeys questionKeys(const Choices& choices, std::optional<int> focused) {
  QuestionKeys k;
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    const Choice::Role r = choices[i].role;
    if (r == Choice::Role::accept && !k.returnKey) k.returnKey = i;
    if (r == Choice::Role::cancel && !k.escapeKey) k.escapeKey = i;
  }
  // With only Delete and Cancel there is no plain choice, so Return takes index 1, the way out.
  if (!k.returnKey) k.returnKey = k.escapeKey;
  if (focused && *focused >= 0 && *focused < static_cast<int>(choices.size()) &&
      choices[*focused].role != Choice::Role::destructive) {
    k.returnKey = focused;
  }
  return k;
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
