#include "ambervale/app/room_check.h"

namespace ambervale::app {

void roomFor(client::WorkerModelBase& model, common::Alerts& alerts, const api::Room& room, QObject* context,
             std::function<void(bool)> go) {
  model.call(room, /*showsBusy=*/false, context,
             [&alerts, go = std::move(go)](std::expected<api::Room::Reply, client::ZumbrelError> r) {
               if (!r || r->ok) return go(true);
               const auto chosen = alerts.ask(r->title, r->message,
                                              {QString::fromUtf8(kUseItAnyway), QString::fromUtf8(kRoomCancel)});
               go(chosen == 0);
             });
}

}  // namespace ambervale::app
