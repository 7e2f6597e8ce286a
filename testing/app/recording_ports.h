// Ports for tests: panels that answer from a script and record what they were asked, and a
// workspace that records what passed the allow-list.
#pragma once

#include <deque>
#include <vector>

#include "ambervale/common/ports.h"

namespace ambervale::common {

class RecordingWorkspace : public Workspace {
 public:
  std::vector<QString> opened;
  std::vector<QString> files, revealed;  // openFile and reveal, in order
  bool openFile(const QString& path) override {
    files.push_back(path);
    return true;
  }
  void reveal(const QString& path) override { revealed.push_back(path); }

 protected:
  bool openAllowed(const QUrl& url) override {
    opened.push_back(url.toString());
    return true;
  }
};

class ScriptedPanels : public Panels {
 public:
  std::vector<Open> asked;
  std::deque<std::optional<QStringList>> answers;  // none left: cancelled
  std::optional<QStringList> open(const Open& o) override {
    asked.push_back(o);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<QString> save(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

// Alerts that record what they asked and answer from a script (none left: dismissed).
class ScriptedAlerts : public Alerts {
 public:
  struct Asked {
    QString title, message;
    Choices buttons;
  };
  std::vector<Asked> asked;
  std::deque<std::optional<int>> answers;
  std::optional<int> ask(const QString& title, const QString& message, const Choices& buttons) override {
    asked.push_back({title, message, buttons});
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace ambervale::common
