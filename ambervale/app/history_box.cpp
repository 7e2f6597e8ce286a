/*
 * Turns an account's record into the texts and switches of the history and backup box, and sends
 * the box's requests to the worker. The free functions work from their arguments alone;
 * BackupBoxModel holds the state between statuses and emits changed() when what is shown may
 * differ. Answers that arrive late are sorted out in two ways: loads_ lets only the newest list
 * through, and epoch_ drops export answers meant for an earlier account.
 */
#include "ambervale/app/history_box.h"


#include "ambervale/api/account_requests.h"
#include "ambervale/app/room_check.h"
#include "ambervale/common/format.h"

namespace ambervale::app {

using namespace backup_text;

namespace {

// An absent record stays distinct from one whose time is empty, so a history or backup that
// appears counts as a new time in setAccount().
std::optional<QString> lastOf(const std::optional<api::Account::History>& h) {
  return h ? std::optional<QString>(h->last) : std::nullopt;
}
std::optional<QString> lastOf(const std::optional<api::Account::Backup>& b) {
  return b ? std::optional<QString>(b->last) : std::nullopt;
}

}  // namespace

BackupBoxView backupBoxView(const api::Account& a, const QDateTime& now, const QLocale& locale) {
  BackupBoxView v;
  if (a.history) {
    v.history = true;
    if (auto at = api::Account::date(a.history->last)) {
      v.historyLine = QString::fromUtf8(kLastSnapshot) + common::relativeTime(*at, now, locale);
    } else {
      // Without a usable last time, the line depends on whether the first full download is done.
      v.historyLine = QString::fromUtf8(a.fullSync ? kFirstSnapshotSoon : kBeginsAfterDownload);
    }
    v.historyError = a.history->error;
  }
  // Returning here leaves the schedule at -1 and Back Up Now off, as the view's defaults have
  // them.
  if (!a.backup || a.backup->dir.isEmpty()) return v;
  const auto& b = *a.backup;
  v.backupPart = true;
  v.to = b.dir;
  const bool running = b.state == QLatin1String("backing-up");
  if (running) {
    v.last = QString::fromUtf8(kBackingUp) + b.phase;
  } else if (auto at = api::Account::date(b.last)) {
    v.last = common::relativeTime(*at, now, locale);
  } else {
    v.last = QString::fromUtf8(kNotYet);
  }
  // A next run is shown only while it lies ahead and no backup is running: at 05:00, a next time
  // of 04:00 gives no row.
  if (auto next = api::Account::date(b.next); !running && next && *next > now) {
    v.thirdLabel = QString::fromUtf8(b.every == 0 ? kLooksAgain : kNext);
    v.thirdValue = common::shortTime(*next, locale);
  }
  v.backupError = b.error;
  // An interval the picker does not offer leaves -1: 24 hours gives row 3, 12 hours gives none.
  for (int i = 0; i < static_cast<int>(std::size(kSchedules)); ++i) {
    if (kSchedules[i].hours == b.every) v.schedule = i;
  }
  v.backupNow = !running;
  return v;
}

QString snapshotTime(const QString& time, const QLocale& locale) {
  if (auto at = api::Account::date(time)) return common::dateAndTime(*at, locale);
  return time;
}

std::vector<SnapshotRow> snapshotRows(const std::vector<api::SnapshotInfo>& snapshots, const QLocale& locale) {
  std::vector<SnapshotRow> rows;
  const size_t n = std::min<size_t>(snapshots.size(), kMostSnapshotRows);
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& s = snapshots[i];
    QString counts = common::count(s.messages, locale) + QString::fromUtf8(kMessages);
    if (s.deleted > 0) counts += QStringLiteral(", ") + common::count(s.deleted, locale) + QString::fromUtf8(kDeletedInGmail);
    // A snapshot without a source gets the folder badge, since only the exact text "backup"
    // selects the other one.
    rows.push_back({s.id(), snapshotTime(s.time, locale), counts,
                    QString::fromUtf8(s.source == QLatin1String("backup") ? kBadgeBackup : kBadgeFolder), s});
  }
  return rows;
}

BackupBoxModel::BackupBoxModel(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts,
                               QObject* lifetime, const api::Account& account, QObject* parent)
    : QObject(parent), model_(model), panels_(panels), alerts_(alerts), lifetime_(lifetime), account_(account) {}

void BackupBoxModel::setAccount(const api::Account& account) {
  if (account.email != account_.email) {
    // Another account: a box of its own, and nothing of the last one's answers.
    account_ = account;
    showingPast_ = false;
    snapshots_.clear();
    exported_.reset();
    exportedPath_.reset();
    loads_.cancelAll();
    // Exports under way are not cancelled; the changed number makes their answers be ignored when
    // they arrive.
    ++epoch_;
    emit changed();
    return;
  }
  // Both comparisons need the old record, so they come before account_ is overwritten.
  const bool newLast = lastOf(account.backup) != lastOf(account_.backup) ||
                       lastOf(account.history) != lastOf(account_.history);
  const bool differs = !(account == account_);
  account_ = account;
  if (differs) emit changed();
  if (showingPast_ && newLast) load();
}

void BackupBoxModel::setShowingPast(bool on) {
  if (on == showingPast_) return;
  showingPast_ = on;
  emit changed();
  if (on) load();
}

void BackupBoxModel::load() {
  // Each load takes a new ticket, and an answer guarded by an older one is dropped, so a slow
  // early answer cannot replace a newer list.
  const auto ticket = loads_.begin();
  model_.call(api::SnapshotsList{account_.email}, /*showsBusy=*/false, this,
              loads_.guard(ticket, [this](std::expected<api::List<api::SnapshotInfo>, client::ZumbrelError> r) {
                snapshots_ = r ? std::vector<api::SnapshotInfo>(std::move(*r)) : std::vector<api::SnapshotInfo>{};
                emit changed();
              }));
}

void BackupBoxModel::choose() {
  // Copied so that the panel's text, the room check and the request all name the same account,
  // even if the box moves on meanwhile.
  const QString email = account_.email;
  const auto folder = panels_.folder(QStringLiteral("Choose where to back ") + email +
                                         QStringLiteral(" up. A folder named ") + email +
                                         QStringLiteral(" is made inside it."),
                                     QString::fromUtf8(kBackUpHere));
  if (!folder) return;
  // The schedule as the box holds it when the folder is chosen.
  const qint64 every = account_.backup ? account_.backup->every : 0;
  roomFor(model_, alerts_, api::Room{email, QString::fromLatin1(kRoomBackup), *folder, {}}, lifetime_,
          [&model = model_, email, folder = *folder, every](bool go) {
            if (go) model.fire(api::SetBackup{email, folder, every, kKeepSnapshots}, /*showsBusy=*/true);
          });
}

void BackupBoxModel::pickSchedule(qint64 hours) {
  if (!account_.backup || account_.backup->dir.isEmpty()) return;
  // The record's dir is the account's own folder, while the request takes the one above it: for
  // /Volumes/Backup/x it sends /Volumes/Backup. Sending dir itself would nest another folder
  // inside it.
  model_.fire(api::SetBackup{account_.email, common::parentFolder(account_.backup->dir), hours, kKeepSnapshots}, true);
}

void BackupBoxModel::backupNow() { model_.fire(api::BackupNow{account_.email}, true); }

// Stopping is the same request as setting a backup, with an empty path; the interval sent is
// fixed, whatever the schedule was.
void BackupBoxModel::stop() { model_.fire(api::SetBackup{account_.email, QString(), kStopEvery, kKeepSnapshots}, true); }

void BackupBoxModel::exportSnapshot(const api::SnapshotInfo& s, const QLocale& locale) {
  const QString email = account_.email;
  // A time that cannot be read leaves its place in the sentence empty, but the export still goes
  // ahead.
  const auto at = api::Account::date(s.time);
  const auto folder =
      panels_.folder(QStringLiteral("Choose where to put ") + email + QStringLiteral(" as it was ") +
                         (at ? common::isolated(common::dateAndTime(*at, locale)) : QString()) +
                         QStringLiteral(", as a Takeout .zip."),
                     QString::fromUtf8(kExportHere), downloadsFolder());
  if (!folder) return;
  exported_ = QString::fromUtf8(kExporting);
  // The path of an earlier export must go, or the old file could still be revealed beside the new
  // note.
  exportedPath_.reset();
  emit changed();
  // Several exports may run; the note shows whichever finished last, for this account only.
  const quint64 epoch = epoch_;
  api::ExportSnapshot req{email, s.source.value_or(QStringLiteral("backup")), s.time, *folder, true};
  model_.call(req, /*showsBusy=*/true, this,
              [this, epoch](std::expected<api::ExportSnapshot::Reply, client::ZumbrelError> r) {
                if (epoch != epoch_) return;
                if (r) {
                  exported_ = r->path;
                  exportedPath_ = r->path;
                } else {
                  exported_ = r.error().description();
                  exportedPath_.reset();
                }
                emit changed();
              });
}

}  // namespace ambervale::app
