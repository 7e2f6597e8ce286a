// One account of the status as the sidebar row and the account page show it: the row's dot, the
// page's header, status grid, enablement and side lines (accountPageLook), and the page's actions
// with their panels, questions and requests (AccountPage). QtCore only; the widgets render it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/menu_bar_menu.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

// The row's dot: accent while a healthy account syncs, green when healthy otherwise, orange when not.
enum class AccountDot { none, accent, green, orange };
AccountDot accountDot(const api::Account& a);

struct AccountPageLook {
  enum class Middle { pause, resume, signInAgain };
  QString email, line;
  std::optional<std::pair<qint64, qint64>> progress;  // done of total
  std::optional<QString> rate;                         // "<n> messages a minute"
  std::optional<QString> note;                         // the error, else the space note (orange)
  QString dir;
  bool changeEnabled = true;
  std::vector<std::pair<QString, QString>> rows;  // the status grid after "Location"
  bool syncNowEnabled = true;
  Middle middle = Middle::pause;
  bool signInStrip = false;
  bool spam = false;
  bool importEnabled = true;
  QString importText;  // the Takeout box's text, with the account's own limit when known
  bool exportEnabled = false;
  bool operator==(const AccountPageLook&) const = default;
};
AccountPageLook accountPageLook(const api::Account& a, const QDateTime& now, const QLocale& locale = QLocale());

// The room check before data goes into a chosen folder: answer(true) to go on. It must answer
// true when the check itself fails, and may answer after the page is gone.
using RoomCheck = std::function<void(const api::Room& room, std::function<void(bool)> answer)>;
// Tells the person, in a warning they must close, why an action they chose did not happen; may be
// called after the page is gone.
using Tell = std::function<void(const QString& title, const QString& message)>;

// The Takeout page for a custom export of Gmail alone, and the link's title.
QUrl takeoutLink();
QString takeoutLinkTitle();

// The page's actions and its view-local state. It lives as long as the page does: a page shown
// afresh starts with no notes, an empty folder field and no open question.
class AccountPage : public QObject {
  Q_OBJECT
 public:
  // app outlives the page (the window's lifetime); what must still happen after the page is gone
  // (the room check's continuation, the sign-in page) is bound to it.
  AccountPage(StatusModel& model, common::Panels& panels, common::Workspace& workspace, RoomCheck room,
              Tell tell, QObject* app, QObject* parent = nullptr);

  // The account shown; the view-local fields stay when it changes.
  void setAccount(const api::Account& a);
  const api::Account& account() const { return account_; }

  void syncNow();
  void pauseOrResume();
  void showInFileManager();
  // Opens the removal question for the shown account; answerRemove closes it, sending
  // "removeAccount" only for true.
  void askRemove();
  void answerRemove(bool remove);
  bool confirmingRemove() const { return removing_.has_value(); }
  QString removeTitle() const;
  QString removeMessage() const;
  void setSpam(bool on);
  // The folder panel, the room check, then "setLocation"; a refused move is told in the
  // worker's words ("The mail was not moved").
  void move();
  void signInAgain();
  // The Takeout panel in its two forms: files (several at once) or one folder.
  void importTakeoutFiles();
  void importTakeoutFolder();
  void openTakeoutLink();
  void setExportLabel(const QString& label) { exportLabel_ = label; }
  const QString& exportLabel() const { return exportLabel_; }
  void exportMbox();
  // The export note of the shown account, if any.
  std::optional<QString> exportNote() const;

 signals:
  void changed();

 private:
  void importTakeout(bool folder);
  StatusModel& model_;
  common::Panels& panels_;
  common::Workspace& workspace_;
  RoomCheck room_;
  Tell tell_;
  QObject* app_;
  api::Account account_;
  std::optional<api::Account> removing_;
  QString exportLabel_;
  std::map<QString, QString> notes_;  // by e-mail: each export's note on its own account's page
};

}  // namespace ambervale::app
