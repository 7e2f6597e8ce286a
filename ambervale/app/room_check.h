// The room check before an action that fills a folder the user has just chosen: the worker
// measures and words the verdict; the program asks, shows the worker's words when there is no
// room, and hands the user's decision on. A check that fails never stops the action.
#pragma once

#include <functional>

#include "ambervale/api/account_requests.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

// The kinds of action the callers name in the request.
inline constexpr const char* kRoomLocation = "location";
inline constexpr const char* kRoomTakeout = "takeout";
inline constexpr const char* kRoomBackup = "backup";
inline constexpr const char* kRoomExport = "export";

inline constexpr const char* kUseItAnyway = "Use It Anyway";
inline constexpr const char* kRoomCancel = "Cancel";

// The warning's buttons: "Use It Anyway" (Return), then "Cancel" (Escape); where the action
// could not begin (below the reserve, or a move or export the worker would refuse), only "Cancel".
common::Choices roomChoices(bool cannotBegin = false);
// The removal questions' buttons: the destructive "Remove", then "Cancel" (Return and Escape).
common::Choices removeChoices();

inline constexpr const char* kChooseAnotherFolder = "Choose another folder";

// Why an existing folder cannot take an account's archive, as the worker words it too: empty when
// it can, or when it is not there.
QString folderRefusal(const QString& folder);

// A location that cannot hold the archive is refused first: the alert "Choose another folder"
// with the reason and "OK", then go(false) with nothing sent.
// Sends "room" (not shown as busy) and calls go with true when the caller should go on: the
// request failed, the worker found room, or the user chose "Use It Anyway" in the warning that
// shows the worker's title and message. Where the action could not begin (less free than the
// reserve, or the worker says so) the warning offers only "Cancel" and go gets false. go runs on the GUI thread; alerts must outlive the answer.
// context (when given) drops go once it is gone; callers whose action must still happen after
// their view went pass an object of the program's lifetime.
void roomFor(client::WorkerModelBase& model, common::Alerts& alerts, const api::Room& room, QObject* context,
             std::function<void(bool)> go);

}  // namespace ambervale::app
