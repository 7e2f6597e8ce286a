// The "History and Backups" box of an account's page: when the newest history snapshot was made,
// the backup to another disk (its folder, last and next run, schedule, Back Up Now, Change…,
// Stop), and the past snapshots of both kinds, each exportable as a Takeout .zip. Everything but
// the list of past snapshots, its expansion and the export note comes from the account's record
// in the latest status. QtCore only; history_box_widgets.h renders it.
#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QObject>

#include "ambervale/api/snapshots.h"
#include "ambervale/api/status.h"
#include "ambervale/app/takeout_box.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/keyed_task.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

namespace backup_text {
inline constexpr const char* kTitle = "History and Backups";
inline constexpr const char* kHistoryExplained =
    "Every few minutes that anything has changed, a snapshot of this account - which messages there were, in which "
    "folders, and its contacts, calendars and settings - is added to the history in its folder. Each is a few KB: "
    "it points at the mail already there rather than copying it. So a sync service such as iCloud Drive, Dropbox or "
    "Google Drive that uploads your Ambervale folder keeps every past state too, back years, and any of them can be "
    "exported as a Google Takeout. The index, in index.nosync, is left out by sync services, and made again from "
    "the folder when it is missing.";
inline constexpr const char* kBackupExplained =
    "For a second copy on another disk: a backup stores each message once more, compressed, and snapshots like the "
    "history's.";
inline constexpr const char* kBackUpToAnotherDisk = "Back Up to Another Disk…";
inline constexpr const char* kHistory = "History";
inline constexpr const char* kLastSnapshot = "Last snapshot ";
inline constexpr const char* kFirstSnapshotSoon = "First snapshot soon";
inline constexpr const char* kBeginsAfterDownload = "Begins once the first download is done";
inline constexpr const char* kTo = "To";
inline constexpr const char* kLast = "Last";
inline constexpr const char* kBackingUp = "Backing up: ";
inline constexpr const char* kNotYet = "Not yet";
inline constexpr const char* kLooksAgain = "Looks again";
inline constexpr const char* kNext = "Next";
inline constexpr const char* kBackUpNow = "Back Up Now";
inline constexpr const char* kChange = "Change…";
inline constexpr const char* kStop = "Stop";
inline constexpr const char* kPastSnapshots = "Past snapshots";
inline constexpr const char* kNoneYet = "None yet";
inline constexpr const char* kMessages = " messages";
inline constexpr const char* kDeletedInGmail = " deleted in Gmail";
inline constexpr const char* kBadgeBackup = "backup";
inline constexpr const char* kBadgeFolder = "in the folder";
inline constexpr const char* kExport = "Export…";
inline constexpr const char* kExporting = "Exporting…";
inline constexpr const char* kBackUpHere = "Back Up Here";
using export_text::kExportHere;
using export_text::kShowInFileManager;
}  // namespace backup_text

// The intervals the schedule picker offers, in order.
struct Schedule {
  qint64 hours;
  const char* name;
};
inline constexpr Schedule kSchedules[] = {
    {0, "Continuously"}, {1, "Every hour"}, {6, "Every 6 hours"}, {24, "Every day"}, {168, "Every week"}};
inline constexpr qint64 kKeepSnapshots = 30;
inline constexpr qint64 kStopEvery = 24;
inline constexpr int kMostSnapshotRows = 150;
inline constexpr int kSchedulePickerWidth = 150;

// What the box shows of the account record, at now.
struct BackupBoxView {
  bool history = false;  // the "History" row
  QString historyLine, historyError;
  bool backupPart = false;  // else only "Back Up to Another Disk…"
  QString to, last;
  std::optional<QString> thirdLabel, thirdValue;  // "Looks again" / "Next" and the time
  QString backupError;
  int schedule = -1;  // the picker's row for backup.every; -1: none
  bool backupNow = false;
};
BackupBoxView backupBoxView(const api::Account& account, const QDateTime& now, const QLocale& locale = QLocale());

// One row of the past snapshots.
struct SnapshotRow {
  QString id, time, counts, badge;
  api::SnapshotInfo info;
};
// The first 150 snapshots, in the worker's order (newest first).
std::vector<SnapshotRow> snapshotRows(const std::vector<api::SnapshotInfo>& snapshots,
                                      const QLocale& locale = QLocale());
// A snapshot's time as its row shows it; the text itself when it is no time.
QString snapshotTime(const QString& time, const QLocale& locale = QLocale());

class BackupBoxModel : public QObject {
  Q_OBJECT
 public:
  // lifetime: an object of the program's life, so "setBackup" after the room check still goes
  // when the box has gone; panels and alerts outlive the box.
  BackupBoxModel(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts, QObject* lifetime,
                 const api::Account& account, QObject* parent = nullptr);

  // The account as the latest status gives it. While the group is open, a new last snapshot time
  // (history or backup) loads the list again. Another account starts the box afresh, and answers
  // still under way for the one before are dropped.
  void setAccount(const api::Account& account);
  const api::Account& account() const { return account_; }
  BackupBoxView view(const QDateTime& now, const QLocale& locale = QLocale()) const {
    return backupBoxView(account_, now, locale);
  }

  bool showingPast() const { return showingPast_; }
  void setShowingPast(bool on);
  const std::vector<api::SnapshotInfo>& snapshots() const { return snapshots_; }
  // The note under the list: "Exporting…", the written file's path, or the error.
  const std::optional<QString>& exported() const { return exported_; }
  // The written file, only when the note holds one; "Show in File Manager" reveals it.
  const std::optional<QString>& exportedPath() const { return exportedPath_; }

  // "Back Up to Another Disk…" and "Change…": the panel, the room check, "setBackup".
  void choose();
  // The schedule picker chose a row.
  void pickSchedule(qint64 hours);
  void backupNow();
  void stop();
  // "Export…" of a row: the panel (starting in downloads), then "exportSnapshot".
  void exportSnapshot(const api::SnapshotInfo& snapshot, const QLocale& locale = QLocale());
  // Fetches the past snapshots; a failure empties the list.
  void load();

 signals:
  void changed();

 private:
  client::WorkerModelBase& model_;
  common::Panels& panels_;
  common::Alerts& alerts_;
  QObject* lifetime_;
  api::Account account_;
  bool showingPast_ = false;
  std::vector<api::SnapshotInfo> snapshots_;
  std::optional<QString> exported_, exportedPath_;
  common::KeyedTask loads_;
  quint64 epoch_ = 0;  // one more for each account the box has shown
};

}  // namespace ambervale::app
