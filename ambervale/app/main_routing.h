// The rules of the window "main": which screen its content shows, its selection (place) and tab,
// the moments it moves the selection by itself, what the detail column shows for the selection,
// and which notices frame a screen. QtCore only; the window renders it.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QSettings>

#include "ambervale/app/menu_bar_menu.h"
#include "ambervale/app/notices.h"
#include "ambervale/mail/mailbox_list.h"
#include "ambervale/mail/navigation.h"
#include "ambervale/mail/sidebar_cache.h"

namespace ambervale::app {

// The user-defaults keys and the calendar span's default.
inline constexpr const char* kLoginNoteDismissed = "loginNoteDismissed";
inline constexpr const char* kCalendarSpan = "calendarSpan";
inline constexpr const char* kDefaultCalendarSpan = "week";
// The selection the window had when it last showed one, for the next start.
inline constexpr const char* kLastPlace = "lastPlace";
// The mailbox the Mail tab showed last, for coming back to it from another tab, in this run or the next.
inline constexpr const char* kLastMailPlace = "lastMailPlace";
// Where the list of that mailbox was left (its chosen rows, scroll, order and filters), with the
// mailbox it is of, for the next start.
inline constexpr const char* kLastMailList = "lastMailList";
// How long the list rests before where it is left is written.
inline constexpr int kKeepListMs = 400;
inline constexpr int kMinWidth = 820, kMinHeight = 520;
inline constexpr int kSidebarMin = 200, kSidebarDefault = 240, kSidebarMax = 360;

enum class Screen { progress, setup, firstAccount, split };
Screen screenFor(const std::optional<api::Status>& status);

// What the detail column shows.
struct Detail {
  enum class Kind { nothing, chooseLocation, accountDetail, mailbox, contacts, calendar };
  Kind kind = Kind::nothing;
  std::optional<api::Account> account;  // chooseLocation, accountDetail
  QString archive;                      // chooseLocation: the default folder for new accounts
  QStringList emails;                   // mailbox, calendar; contacts: the one e-mail
  api::Mailbox mailbox;                 // mailbox
  qint64 arrived = 0;                   // mailbox: messages plus deleted of its accounts
  qint64 changed = 0;                   // contacts: the contact count; calendar: all events
  bool accountPage = false;             // shown inside the notices frame (empty without accounts)
};

// The notices above a framed screen, top to bottom; the activity log always follows the content.
struct FrameParts {
  std::optional<QString> problem;      // orange banner, also for an empty text
  std::optional<QString> waitingUrl;   // the waiting strip while a sign-in waits
  std::optional<QString> signInError;  // red banner "Not signed in: " + error
  bool loginNote = false;
  bool operator==(const FrameParts&) const = default;
};
FrameParts frameParts(const std::optional<QString>& problem, const std::optional<api::Status>& status,
                      bool loginEnabled, bool noteDismissed);

// The sign-in's notices above the split view, where no notices frame shows them: the waiting strip
// while a sign-in (Add Account) waits in the browser, else its error. Nothing while the detail
// column shows the account page, whose own frame has them.
struct SignInNotice {
  std::optional<QString> waitingUrl, error;
  bool operator==(const SignInNotice&) const = default;
};
SignInNotice splitSignIn(const std::optional<api::Status>& status, bool detailFramed);

// A place as kept in the user defaults: its kind, e-mail, scope and, for a mailbox, its record
// as the sidebar gave it. Unreadable text gives none.
QString placeText(const mail::Place& p);
std::optional<mail::Place> placeFromText(const QString& text);

// The window's first selection after a start, from the place kept last time (or none): placed
// (a kept mailbox at once, with its sidebar's record when that is here), or waiting for the
// sidebar whose first mailbox it is, or the tab's own start.
struct FirstPlace {
  enum class Kind { placed, waiting, start };
  Kind kind = Kind::start;
  std::optional<mail::Place> place;  // placed
  bool operator==(const FirstPlace&) const = default;
};
// The Inbox as the first start shows it before its sidebar brings the full record.
api::Mailbox firstInbox();
// loadEnded: the sidebar of the place's accounts was asked for and will not come (its load
// failed), so nothing waits for it any more.
FirstPlace firstPlace(const std::optional<mail::Place>& kept, const api::Status& status,
                      const mail::LabelStore& labels, bool loadEnded);
// A place left earlier as it can be shown again in this status: the same place (a mailbox with its
// sidebar's newest record when that is here); none when its account or label is gone.
std::optional<mail::Place> stillThere(const mail::Place& left, const api::Status& status,
                                      const mail::LabelStore& labels);

// A list place as kept in the user defaults, with the mailbox place it is of. Unreadable text gives none.
QString keptListText(const mail::Place& p, const mail::ListPlace& list);
std::optional<std::pair<mail::Place, mail::ListPlace>> keptListFromText(const QString& text);

class MainRouting : public QObject {
  Q_OBJECT
 public:
  // settings holds the user defaults; activate brings the program to the front.
  MainRouting(StatusModel& model, QSettings& settings, std::function<void()> activate = {},
              QObject* parent = nullptr);

  StatusModel& model() const { return model_; }
  // The user defaults (the calendar screen keeps its span there).
  QSettings& settings() const { return settings_; }
  mail::LabelStore& labelStore() { return labels_; }
  mail::Composer& composer() { return composer_; }
  const std::optional<mail::Place>& place() const { return place_; }
  mail::Tab tab() const { return tab_; }
  bool openedMail() const { return openedMail_; }

  // The initial selection of a tab.
  static std::optional<mail::Place> start(mail::Tab tab, const api::Status& status, const mail::LabelStore& labels);
  // The detail column for a selection.
  static Detail detail(const std::optional<mail::Place>& place, const api::Status& status);
  Detail detail() const;
  Screen screen() const { return screenFor(model_.state()); }

  // The user chose a row (none: nothing selected; ignored while the sidebar cannot list the
  // selection yet).
  void select(std::optional<mail::Place> p);
  // The tab picker: a selection of another tab gives way to the place the new tab showed last
  // (in this run, or for Mail in the last one) while that is still there, else to its start.
  void setTab(mail::Tab t);
  // The place each tab showed last, as setTab brings it back.
  const std::optional<mail::Place>& left(mail::Tab t) const { return left_[static_cast<int>(t)]; }
  // The split view came on screen: sidebars load and an empty selection takes the tab's start.
  // On the window's first appearance that is the place kept from last time, or the tab's first
  // mailbox; while the sidebar that decides it is on its way nothing is selected and the detail
  // stays blank, so no account page shows on the way. A status that brings the split view back
  // runs it again; while set-up, first-account or progress screens show, nothing loads or moves.
  void splitShown();
  bool splitOnScreen() const { return splitShown_; }

  // The activity log's lines; what earlier runs of the worker logged stays across its restarts.
  const QStringList& activity() {
    return activity_.update(activityLines(model_.state()), QDateTime::currentDateTime(), model_.workerRestarts());
  }

  // The list of the mailbox shown (a mailbox place of the Mail tab) moved: kept for the next start.
  void keepList(const mail::Place& p, const mail::ListPlace& list);
  // For the first mailbox screen made in this run: the list kept last time when it is of this
  // place, else none. Asked once; later screens of the run open as they do.
  std::optional<mail::ListPlace> takeList(const mail::Place& p);

  bool loginNoteDismissed() const;
  void dismissLoginNote();
  QString calendarSpan() const;

 signals:
  void placeChanged();
  void tabChanged();

 private:
  void statusChanged();
  void sidebarsPublished();
  // The first selection once the split view shows; nothing while it waits for a sidebar.
  void placeFirst(bool loadEnded);
  void setPlace(std::optional<mail::Place> p);
  StatusModel& model_;
  QSettings& settings_;
  std::function<void()> activate_;
  mail::LabelStore labels_;
  mail::Composer composer_;
  ActivityRecord activity_;
  std::optional<mail::Place> place_;
  std::optional<mail::Place> left_[3];  // the last place of each tab
  mail::Tab tab_ = mail::Tab::mail;
  bool openedMail_ = false;
  bool splitShown_ = false;
  bool firstPending_ = true;            // the window's first selection is still to be made
  std::optional<mail::Place> kept_;     // the place kept from last time, until the first selection
  bool listTaken_ = false;              // the first mailbox screen has asked for the list kept
  std::optional<QString> unconfirmed_;  // the sidebar key that is to confirm a restored mailbox
  bool provisional_ = false;            // that mailbox is the first start's Inbox, kept from nothing
  QStringList lastEmails_;
  std::vector<qint64> lastTotals_;
};

}  // namespace ambervale::app
