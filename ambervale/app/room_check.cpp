/*
 * Decides whether an action that fills a folder may go on. roomFor turns away a location that
 * folderRefusal objects to before any request is sent; otherwise the worker's reply either lets
 * the action through or becomes a warning with the buttons of roomChoices.
 */
#include "ambervale/app/room_check.h"

#include <filesystem>

#include <QFileInfo>

#include "base/folder_check.h"

namespace ambervale::app {

// roomFor takes index 0 as consent, so "Use It Anyway" has to stay first.
common::Choices roomChoices(bool cannotBegin) {
  if (cannotBegin) return {{QString::fromUtf8(kRoomCancel), common::Choice::Role::cancel}};
  return {{QString::fromUtf8(kUseItAnyway), common::Choice::Role::accept},
          {QString::fromUtf8(kRoomCancel), common::Choice::Role::cancel}};
}

common::Choices removeChoices() {
  return {{QStringLiteral("Remove"), common::Choice::Role::destructive},
          {QStringLiteral("Cancel"), common::Choice::Role::cancel}};
}

QString folderRefusal(const QString& folder) {
  // A folder that is not there (a disk not connected yet) is the worker's to word.
  const QFileInfo info(folder);
  // An empty result means no objection, so a relative or missing path still goes to the worker.
  if (!info.isAbsolute() || !info.exists()) return {};
  if (!info.isDir()) return folder + QStringLiteral(" is not a folder");
  if (auto usable = FolderForFiles(std::filesystem::path(folder.toStdString())); !usable) {
    return QString::fromStdString(usable.error().text());
  }
  return {};
}

void roomFor(client::WorkerModelBase& model, common::Alerts& alerts, const api::Room& room, QObject* context,
             std::function<void(bool)> go) {
  if (room.what == QLatin1String(kRoomLocation)) {
    if (const QString refused = folderRefusal(room.folder); !refused.isEmpty()) {
      alerts.ask(QString::fromUtf8(kChooseAnotherFolder), refused + QLatin1Char('.'),
                 {{QStringLiteral("OK"), common::Choice::Role::cancel}});
      return go(false);
    }
  }
  model.call(room, /*showsBusy=*/false, context,
             [&alerts, go = std::move(go)](std::expected<api::Room::Reply, client::ZumbrelError> r) {
               if (!r || r->ok) return go(true);
               // Going on where the action would only be refused at once: no button offers it.
               const bool none = r->cannotBegin();
               const auto chosen = alerts.ask(r->title, r->message, roomChoices(none));
               // With only Cancel on offer, Cancel itself is index 0, so the index alone would
               // read as consent. An alert closed without a button gives no index and counts as a
               // no.
               go(!none && chosen == 0);
             });
}

}  // namespace ambervale::app
