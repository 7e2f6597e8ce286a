/*
 * Turns an account's export record into what the box displays, and carries one export from the
 * folder panel through the room check to the worker. The view is worked out from the stored
 * account whenever it is asked for, so a new status only has to replace the account and emit
 * changed(). The zip flag is held through a shared pointer, and the last step of an export uses
 * that and copied values, not the box's model object.
 */
#include "ambervale/app/takeout_box.h"

#include <QDir>
#include <QStandardPaths>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/room_check.h"

namespace ambervale::app {

using namespace export_text;

QString downloadsFolder() {
  // The locations come in order of priority and may name folders that do not exist, so the first
  // one present on disk wins.
  for (const auto& d : QStandardPaths::standardLocations(QStandardPaths::DownloadLocation)) {
    if (QDir(d).exists()) return d;
  }
  return {};
}

ExportBoxView exportBoxView(const api::Account& a) {
  ExportBoxView v;
  if (!a.exportState || a.exportState->state.isEmpty()) return v;
  const auto& e = *a.exportState;
  if (e.state == QLatin1String("exporting")) {
    v.state = ExportBoxView::State::exporting;
    v.line = QString::fromUtf8(kExporting) + e.phase.toLower();
    v.exportEnabled = false;
  } else if (e.state == QLatin1String("done")) {
    v.state = ExportBoxView::State::done;
    v.line = QString::fromUtf8(kExportedTo) + e.path;
    v.path = e.path;
  } else {
    // Any state word other than the two above ends up here, with an error that may be empty.
    v.state = ExportBoxView::State::failed;
    v.line = e.error;
  }
  return v;
}

ExportBoxModel::ExportBoxModel(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts,
                               QObject* lifetime, const api::Account& account, QObject* parent)
    : QObject(parent), model_(model), panels_(panels), alerts_(alerts), lifetime_(lifetime), account_(account) {}

void ExportBoxModel::setAccount(const api::Account& account) {
  if (account.email != account_.email) {
    // A new flag, not a write into the old one: a room check still under way for the former
    // account holds the old pointer and keeps its choice.
    zipped_ = std::make_shared<bool>(true);  // a box for another account starts afresh
  } else if (account == account_) {
    return;
  }
  account_ = account;
  emit changed();
}

void ExportBoxModel::setZipped(bool on) {
  // Without a change there is no signal, so a view that writes the value back cannot start a loop.
  if (*zipped_ == on) return;
  *zipped_ = on;
  emit changed();
}

void ExportBoxModel::choose() {
  // Copied before the panel opens, so the panel's text, the room check and the export all name the
  // same account even if setAccount() runs in between.
  const QString email = account_.email;
  const auto chosen = panels_.folder(QStringLiteral("Choose where to put ") + email + QStringLiteral("'s Takeout."),
                                     QString::fromUtf8(kExportHere), downloadsFolder());
  if (!chosen) return;
  const QString folder = *chosen;
  roomFor(model_, alerts_, api::Room{email, QString::fromLatin1(kRoomExport), folder, {}}, lifetime_,
          [&model = model_, email, folder, zipped = zipped_](bool go) {
            if (go) model.fire(api::ExportTakeout{email, folder, *zipped}, /*showsBusy=*/true);
          });
}

}  // namespace ambervale::app
