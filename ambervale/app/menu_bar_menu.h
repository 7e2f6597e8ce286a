// The tray's pull-down menu: every account's one-line state, a sync of all accounts, the main
// window and quitting, which stops the worker first. Rows are computed afresh from the model on
// every change; the widget only renders them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "ambervale/api/status.h"
#include "ambervale/client/worker_model.h"

namespace ambervale::app {

using StatusModel = client::WorkerModel<api::Status>;

// The tray icon's symbol: syncing while some account downloads, else resting (also before the
// first status).
QString trayIconName(const std::optional<api::Status>& status);

class MenuBarMenu {
 public:
  enum class Kind { line, divider, syncNow, open, quit };
  struct Row {
    Kind kind;
    QString text;
    bool enabled = true;
    bool operator==(const Row&) const = default;
  };

  // openWindow opens or fronts the main window and activates the program; terminate ends it.
  MenuBarMenu(StatusModel& model, std::function<void()> openWindow, std::function<void()> terminate)
      : model_(model), openWindow_(std::move(openWindow)), terminate_(std::move(terminate)) {}

  static std::vector<Row> rows(const std::optional<api::Status>& status, const std::optional<QString>& problem);
  std::vector<Row> rows() const { return rows(model_.state(), model_.problem()); }
  // True when b has a's rows of the same kinds in the same order: a menu on screen then only
  // changes its entries' texts and enablement, so the entry under the pointer stays.
  static bool sameShape(const std::vector<Row>& a, const std::vector<Row>& b);

  // Runs the row's action: syncNow sends "syncNow" for every account (not awaited); open runs
  // openWindow; quit stops the worker when there is one, then terminates.
  void trigger(Kind kind);

 private:
  StatusModel& model_;
  std::function<void()> openWindow_;
  std::function<void()> terminate_;
};

}  // namespace ambervale::app
