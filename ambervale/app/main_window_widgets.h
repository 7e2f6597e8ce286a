// The window "main": titled "ambervale", 1200 × 760 (at least 820 × 520), with the application
// menu and the toolbar. Its content follows the status: a busy indicator until the first one, the
// set-up screen, the first-account screen, then the sidebar and the detail of the selection.
// Every rule lives in MainRouting, Toolbar and sidebarRows(); this only renders them.
#pragma once

#include <functional>
#include <memory>

#include <QActionGroup>
#include <QButtonGroup>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "ambervale/app/login_item.h"
#include "ambervale/app/main_routing.h"
#include "ambervale/app/menu_bar_menu.h"
#include "ambervale/app/notices_frame_widgets.h"
#include "ambervale/app/sidebar_widgets.h"
#include "ambervale/app/toolbar.h"
#include "ambervale/app/updater.h"
#include "ambervale/mail/compose_widgets.h"

namespace ambervale::mail {
class MailboxView;
}

namespace ambervale::app {

// What the window reaches outside itself; absent ones take the desktop's forms.
struct WindowPorts {
  common::Panels* panels = nullptr;
  common::Workspace* workspace = nullptr;
  QSettings* settings = nullptr;
  common::Alerts* alerts = nullptr;
};

class AccountDetailView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(StatusModel& model, UpdaterViewModel& updater, LoginItem& loginItem, std::function<void()> quit,
             WindowPorts ports = {}, QWidget* parent = nullptr);
  ~MainWindow() override;
  // Shows and fronts the window (also after it was closed).
  void reopen();
  QAction* checkForUpdatesAction() const { return checkForUpdates_; }
  MainRouting& routing() { return *routing_; }
  Toolbar& toolbarActions() { return *toolbar_; }
  SidebarView* sidebar() const { return sidebar_; }
  // The sign-in's notices over the split view.
  WaitingForGoogle* splitWaiting() const { return splitWaiting_; }
  Banner* splitSignInError() const { return splitSignInError_; }
  QWidget* screen() const;  // what the content shows now

 protected:
  void showEvent(QShowEvent* e) override;
  // Holds the least size also where no window manager enforces the size hints.
  void resizeEvent(QResizeEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  // What the mailbox's list is left at is kept as the window closes too.
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildToolbar();
  void render();
  void renderDetail(bool placeMoved);
  // The compose sheet follows the composer: shown for its composition, gone without one.
  void presentCompose();
  // Keeps where the list of the mailbox screen shown (or parked) is, for the next start.
  void keepList();
  void renderChooseLocation(const Detail& d);
  void renderAccountBoxes(AccountDetailView* page, const api::Account& a);
  void renderSignIn();
  StatusModel& model_;
  UpdaterViewModel& updater_;
  LoginItem& loginItem_;
  std::unique_ptr<common::Panels> ownPanels_;
  std::unique_ptr<common::Workspace> ownWorkspace_;
  std::unique_ptr<QSettings> ownSettings_;
  std::unique_ptr<common::Alerts> ownAlerts_;
  common::Alerts* alerts_;
  common::Panels* panels_;
  common::Workspace* workspace_;
  std::unique_ptr<MainRouting> routing_;
  std::unique_ptr<Toolbar> toolbar_;

  QStackedWidget* stack_ = nullptr;
  NoticesFrame* outerFrame_ = nullptr;
  std::optional<Screen> outerScreen_;
  QWidget* splitHost_ = nullptr;  // the sign-in's notices over the split view
  WaitingForGoogle* splitWaiting_ = nullptr;
  Banner* splitSignInError_ = nullptr;
  QWidget* splitNoticeRule_ = nullptr;
  QSplitter* split_ = nullptr;
  SidebarView* sidebar_ = nullptr;
  QStackedWidget* detail_ = nullptr;
  NoticesFrame* accountFrame_ = nullptr;
  QWidget* placeView_ = nullptr;
  std::optional<mail::Place> placeShown_;  // the place placeView_ was made for
  // The mailbox screen left for another tab, kept with its rows, choice and scroll to come back to.
  QWidget* parked_ = nullptr;
  std::optional<mail::Place> parkedPlace_;
  Detail::Kind placeKind_ = Detail::Kind::nothing;  // what placeView_ shows
  std::optional<Detail::Kind> accountKind_;
  QSet<QString> appeared_;  // sidebar keys whose sections came into view in this list

  QTimer* keepTimer_ = nullptr;  // keepList once the list rests

  QPointer<mail::ComposeView> compose_;

  QAction* checkForUpdates_ = nullptr;
  QButtonGroup* tabs_ = nullptr;
  QAction* newMessage_ = nullptr;
  QAction* syncNow_ = nullptr;
  QAction* addAccount_ = nullptr;
  QActionGroup* speeds_ = nullptr;
  QAction* openAtLogin_ = nullptr;
  QAction* moreCheck_ = nullptr;
};

}  // namespace ambervale::app
