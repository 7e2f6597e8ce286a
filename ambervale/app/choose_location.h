// The page of a newly signed-in account that waits for the user to choose where its archive
// lives: the account while the worker measures its mailbox, then the messages and room it needs,
// "Choose Folder…" (the folder panel, the room check, then "setLocation") and "Remove…".
// QtCore only; choose_location_widgets.h renders it.
#pragma once

#include <functional>
#include <optional>

#include <QLocale>
#include <QObject>
#include <QString>

#include "ambervale/api/status.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

inline constexpr const char* kMessagesInGmail = " messages in Gmail, about ";
inline constexpr const char* kWithAttachments = " with their attachments.";
inline constexpr const char* kChoiceBefore =
    "Choose where to keep them: on this computer, or on an external disk. A folder named ";
inline constexpr const char* kChoiceAfter = " is made inside the one you choose. Nothing is downloaded until you do.";
inline constexpr const char* kMeasuring =
    "Measuring the mailbox, so that you can choose where to keep it knowing how much room it needs.";
inline constexpr const char* kChooseFolder = "Choose Folder…";
inline constexpr const char* kRemoveEllipsis = "Remove…";
inline constexpr const char* kRemove = "Remove";
inline constexpr const char* kRemoveNothingDownloaded =
    "ambervale gives its sign-in back to Google. Nothing has been downloaded.";
inline constexpr const char* kKeepItHere = "Keep It Here";
inline constexpr int kMeasureBarWidth = 420;

// What the page shows for the account, as the latest status gives it.
struct ChooseLocationView {
  QString email;
  bool measured = false;
  QString sizeLine;    // measured: "<n> messages in Gmail, about <size> with their attachments."
  QString choiceText;  // measured
  QString measuringText;
  struct Bar {
    qint64 done = 0, total = 0;
    int permille = 0;  // done of total, 0…1000
    QString label;     // "<phase> <done> of <total>"
    bool operator==(const Bar&) const = default;
  };
  std::optional<Bar> bar;  // measuring with a known total; else a small spinner
  bool chooseFolder = false;
  // A survey that never finishes must not trap the account: removable while measuring too.
  bool remove = true;
  QString error;  // shown in orange when not empty
};
ChooseLocationView chooseLocationView(const api::Account& account, const QLocale& locale = QLocale());

// The folder panel's message: "Choose where to keep <email>'s mail: about <size>. A folder named
// <email> is made inside the one you choose."
QString choosePanelMessage(const api::Account& account, const QLocale& locale = QLocale());
// The removal question's title: "Remove <email>?".
QString removeQuestion(const QString& email);

// The page's actions. lifetime is an object of the program's life: the chain after the panel runs
// to its end even when the page went meanwhile.
class ChooseLocationActions {
 public:
  ChooseLocationActions(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts,
                        QObject* lifetime)
      : model_(model), panels_(panels), alerts_(alerts), lifetime_(lifetime) {}
  // Makes the default folder archive (failures ignored), runs the panel from it, and on a chosen
  // folder asks for room, then sends "setLocation" unless the user cancelled.
  void choose(const api::Account& account, const QString& archive, const QLocale& locale = QLocale());
  // "Remove" in the question: sends "removeAccount".
  void remove(const QString& email);

 private:
  client::WorkerModelBase& model_;
  common::Panels& panels_;
  common::Alerts& alerts_;
  QObject* lifetime_;
};

}  // namespace ambervale::app
