// The "Export as a Google Takeout" box of an account's page: the worker writes everything it holds
// of the account, laid out as Google Takeout lays out an export, into a folder the user picks, as
// a .zip or a folder tree, and reports it in the account's export record, which the box shows.
// Its only state of its own is the zip choice. QtCore only; takeout_box_widgets.h renders it.
#pragma once

#include <QObject>

#include "ambervale/api/status.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

namespace export_text {
inline constexpr const char* kTitle = "Export as a Google Takeout";
inline constexpr const char* kExplained =
    "Everything ambervale has of this account - mail (deleted mail included, marked), contacts, calendars and "
    "Gmail settings - laid out as Google Takeout lays out an export, so that whatever reads a Takeout reads it.";
inline constexpr const char* kAsZip = "As a .zip";
inline constexpr const char* kExportTakeout = "Export Takeout…";
inline constexpr const char* kExporting = "Exporting: ";
inline constexpr const char* kExportedTo = "Exported to ";
inline constexpr const char* kShowInFileManager = "Show in File Manager";
inline constexpr const char* kExportHere = "Export Here";
}  // namespace export_text

// What the box shows of the account's export record.
struct ExportBoxView {
  enum class State { none, exporting, done, failed };
  State state = State::none;
  QString line;  // "Exporting: <phase>", "Exported to <path>", or the error (orange)
  QString path;  // done: what "Show in File Manager" reveals
  bool exportEnabled = true;
};
ExportBoxView exportBoxView(const api::Account& account);

class ExportBoxModel : public QObject {
  Q_OBJECT
 public:
  // lifetime: an object of the program's life, so "exportTakeout" after the room check still
  // goes when the box has gone; panels and alerts outlive the box.
  ExportBoxModel(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts, QObject* lifetime,
                 const api::Account& account, QObject* parent = nullptr);
  void setAccount(const api::Account& account);
  const api::Account& account() const { return account_; }
  ExportBoxView view() const { return exportBoxView(account_); }
  bool zipped() const { return *zipped_; }
  void setZipped(bool on);
  // "Export Takeout…": the panel (starting in downloads), the room check, then "exportTakeout"
  // with the zip choice as it stands when the check has answered.
  void choose();

 signals:
  void changed();

 private:
  client::WorkerModelBase& model_;
  common::Panels& panels_;
  common::Alerts& alerts_;
  QObject* lifetime_;
  api::Account account_;
  // Shared with a check under way, which reads it when it answers, also after the box went.
  std::shared_ptr<bool> zipped_ = std::make_shared<bool>(true);
};

// The user's downloads folder when there is one; empty leaves the panel's start to the desktop.
QString downloadsFolder();

}  // namespace ambervale::app
