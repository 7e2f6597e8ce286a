#include "ambervale/app/main_window_widgets.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "ambervale/app/account_page_widgets.h"
#include "ambervale/app/choose_location_widgets.h"
#include "ambervale/app/history_box_widgets.h"
#include "ambervale/app/room_check.h"
#include "ambervale/app/takeout_box_widgets.h"
#include "ambervale/app/setup_screens_widgets.h"
#include "ambervale/app/texts.h"
#include "ambervale/calendar/calendar_view_widgets.h"
#include "ambervale/common/ports_widgets.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"

namespace ambervale::app {

using mail::Tab;

namespace {

QWidget* busyScreen() {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setMaximumWidth(240);
  v->addStretch();
  v->addWidget(bar, 0, Qt::AlignCenter);
  v->addStretch();
  return w;
}

// A title over the state line; the account page and the mail, contacts and calendar views have
// their own screens, which take this place when they exist.
QWidget* titled(const QString& title, const QString& line) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(24, 24, 24, 24);
  auto* t = new QLabel(title);
  QFont f = t->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setWeight(QFont::DemiBold);
  t->setFont(f);
  t->setTextFormat(Qt::PlainText);
  t->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(t);
  if (!line.isEmpty()) {
    auto* l = new QLabel(line);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(l);
  }
  v->addStretch();
  return w;
}

}  // namespace

MainWindow::MainWindow(StatusModel& model, UpdaterViewModel& updater, LoginItem& loginItem, std::function<void()> quit,
                       WindowPorts ports, QWidget* parent)
    : QMainWindow(parent), model_(model), updater_(updater), loginItem_(loginItem) {
  setObjectName(QString::fromUtf8(text::kMainWindow));
  setWindowTitle(QString::fromUtf8(text::kWindowTitle));
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kWindowWidth, kWindowHeight);

  if (!ports.panels) ownPanels_ = std::make_unique<common::DialogPanels>(this);
  if (!ports.workspace) ownWorkspace_ = std::make_unique<common::DesktopWorkspace>();
  if (!ports.settings) ownSettings_ = std::make_unique<QSettings>();
  if (!ports.alerts) ownAlerts_ = std::make_unique<common::MessageBoxAlerts>(this);
  alerts_ = ports.alerts ? ports.alerts : ownAlerts_.get();
  panels_ = ports.panels ? ports.panels : ownPanels_.get();
  workspace_ = ports.workspace ? ports.workspace : ownWorkspace_.get();
  routing_ = std::make_unique<MainRouting>(model_, ports.settings ? *ports.settings : *ownSettings_, [this] {
    reopen();
    QApplication::setActiveWindow(this);
  });
  toolbar_ = std::make_unique<Toolbar>(*routing_, *panels_, *workspace_);
  // Where the mailbox's list is left is written once it rests a moment, not at each step of a scroll.
  keepTimer_ = new QTimer(this);
  keepTimer_->setSingleShot(true);
  keepTimer_->setInterval(kKeepListMs);
  connect(keepTimer_, &QTimer::timeout, this, qOverload<>(&MainWindow::keepList));

  QMenu* appMenu = menuBar()->addMenu(QString::fromUtf8(text::kAppName));
  appMenu->addAction(QStringLiteral("About ambervale"), this, [this] {
    QMessageBox::about(this, QString::fromUtf8(text::kAppName),
                       QStringLiteral("ambervale ") + QCoreApplication::applicationVersion());
  });
  checkForUpdates_ = appMenu->addAction(QString::fromUtf8(text::kCheckForUpdates), &updater_,
                                        &UpdaterViewModel::checkForUpdates);
  checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
  appMenu->addSeparator();
  QAction* quitAction = appMenu->addAction(QString::fromUtf8(text::kQuit));
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quitAction, &QAction::triggered, this, [quit] { quit(); });

  stack_ = new QStackedWidget(this);
  outerFrame_ = new NoticesFrame(*routing_, loginItem_, *workspace_);
  stack_->addWidget(outerFrame_);
  split_ = new QSplitter(Qt::Horizontal);
  split_->setChildrenCollapsible(false);
  sidebar_ = new SidebarView;
  sidebar_->setMinimumWidth(kSidebarMin);
  sidebar_->setMaximumWidth(kSidebarMax);
  detail_ = new QStackedWidget;
  accountFrame_ = new NoticesFrame(*routing_, loginItem_, *workspace_);
  detail_->addWidget(accountFrame_);
  split_->addWidget(sidebar_);
  split_->addWidget(detail_);
  split_->setStretchFactor(1, 1);
  split_->setSizes({kSidebarDefault, kWindowWidth - kSidebarDefault});
  splitHost_ = new QWidget;
  auto* hostBox = new QVBoxLayout(splitHost_);
  hostBox->setContentsMargins(0, 0, 0, 0);
  hostBox->setSpacing(0);
  splitWaiting_ = new WaitingForGoogle(model_, *workspace_);
  splitSignInError_ = new Banner(QString::fromLatin1(text::kSignInErrorIcon), QColor(255, 59, 48));
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  splitNoticeRule_ = rule;
  hostBox->addWidget(splitWaiting_);
  hostBox->addWidget(splitSignInError_);
  hostBox->addWidget(splitNoticeRule_);
  hostBox->addWidget(split_, 1);
  splitWaiting_->hide();
  splitSignInError_->hide();
  splitNoticeRule_->hide();
  stack_->addWidget(splitHost_);
  setCentralWidget(stack_);
  buildToolbar();

  connect(sidebar_, &SidebarView::chosen, routing_.get(), [this](std::optional<mail::Place> p) { routing_->select(p); });
  connect(routing_.get(), &MainRouting::placeChanged, this, [this] {
    sidebar_->setPlace(routing_->place());
    renderDetail(true);
    render();
  });
  connect(routing_.get(), &MainRouting::tabChanged, this, [this] {
    appeared_.clear();  // a new list: its sections come into view again
    sidebar_->render({});
    render();
  });
  connect(&model_, &client::WorkerModelBase::changed, this, &MainWindow::render);
  connect(&routing_->composer(), &mail::Composer::currentChanged, this, &MainWindow::presentCompose);
  connect(&routing_->labelStore(), &mail::LabelStore::sidebarsChanged, this, &MainWindow::render);
  connect(&updater_, &UpdaterViewModel::canCheckForUpdatesChanged, this, &MainWindow::render);
  connect(&loginItem_, &LoginItem::changed, this, &MainWindow::render);
  render();
}

MainWindow::~MainWindow() {
  keepList();
  // The views go after the routing: a scroll on their way out writes nothing.
  keepTimer_->disconnect();
}

namespace {

// The Mail/Contacts/Calendar switch: it takes the toolbar's free room and puts the switch where
// tabsLeft says, whichever search field the screen adds after the buttons.
class TabsHolder : public QWidget {
 public:
  explicit TabsHolder(QToolBar* bar) : bar_(bar), inner_(new QWidget(this)), row_(new QHBoxLayout(inner_)) {
    setObjectName(QStringLiteral("TabsHolder"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(2);
  }
  void add(QToolButton* b) {
    row_->addWidget(b);
    inner_->adjustSize();
    updateGeometry();
  }
  void setTrailing(std::function<int()> trailing) { trailing_ = std::move(trailing); }
  QSize sizeHint() const override { return inner_->sizeHint(); }
  QSize minimumSizeHint() const override { return inner_->sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    place();
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    place();
  }

 private:
  void place() {
    const QSize tabs = inner_->sizeHint();
    // The bar's end margin is as wide as its start, where this holder begins.
    const int atBar = tabsLeft(bar_->width(), tabs.width(), (trailing_ ? trailing_() : 0) + x());
    const int left = std::clamp(atBar - x(), 0, std::max(0, width() - tabs.width()));
    inner_->setGeometry(left, (height() - tabs.height()) / 2, tabs.width(), tabs.height());
  }
  QToolBar* bar_;
  QWidget* inner_;
  QHBoxLayout* row_;
  std::function<int()> trailing_;
};

}  // namespace

void MainWindow::buildToolbar() {
  auto* bar = addToolBar(QStringLiteral("toolbar"));
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* holder = new TabsHolder(bar);
  tabs_ = new QButtonGroup(this);
  tabs_->setExclusive(true);
  for (Tab t : mail::kTabs) {
    auto* b = new QToolButton;
    b->setText(mail::rawValue(t));
    b->setCheckable(true);
    b->setChecked(t == Tab::mail);
    tabs_->addButton(b, static_cast<int>(t));
    holder->add(b);
  }
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { routing_->setTab(static_cast<Tab>(id)); });
  bar->addWidget(holder);

  auto action = [&](const char* title, const char* symbol, const char* help) {
    QAction* a = bar->addAction(common::icon(QString::fromLatin1(symbol)), QString::fromUtf8(title));
    a->setToolTip(QString::fromUtf8(help));
    return a;
  };
  newMessage_ = action(text::kNewMessage, "square.and.pencil", text::kNewMessageHelp);
  newMessage_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  newMessage_->setShortcutContext(Qt::WindowShortcut);
  // The window carries it too: a toolbar button pushed into the overflow is hidden, and a hidden
  // widget's shortcut never fires.
  addAction(newMessage_);
  connect(newMessage_, &QAction::triggered, this, [this] { toolbar_->newMessage(); });
  syncNow_ = action(text::kSyncNow, "arrow.triangle.2.circlepath", text::kSyncNowHelp);
  connect(syncNow_, &QAction::triggered, this, [this] { toolbar_->syncNow(); });
  addAccount_ = action(text::kAddAccount, "person.badge.plus", text::kAddAccountHelp);
  connect(addAccount_, &QAction::triggered, this, [this] { toolbar_->signIn(); });

  auto* more = new QMenu(this);
  more->setObjectName(QStringLiteral("More"));
  more->addAction(QString::fromUtf8(text::kChooseClient), this, [this] { toolbar_->chooseClient(); });
  more->addAction(QString::fromUtf8(text::kDefaultFolder), this, [this] { toolbar_->chooseArchive(); });
  more->addSeparator();
  QMenu* speed = more->addMenu(QString::fromUtf8(text::kDownloadSpeed));
  speeds_ = new QActionGroup(this);
  speeds_->setExclusive(true);
  for (const auto& p : kSpeeds) {
    QAction* a = speed->addAction(QString::fromUtf8(p.title));
    a->setCheckable(true);
    a->setData(QString::fromLatin1(p.value));
    speeds_->addAction(a);
    connect(a, &QAction::triggered, this, [this, v = QString::fromLatin1(p.value)] {
      toolbar_->setSpeed(v);
      render();  // the mark follows the status, not the click
    });
  }
  more->addSeparator();
  openAtLogin_ = more->addAction(QString::fromUtf8(text::kOpenAtLogin));
  openAtLogin_->setCheckable(true);
  connect(openAtLogin_, &QAction::triggered, this, [this](bool on) { loginItem_.set(on); });
  moreCheck_ = more->addAction(QString::fromUtf8(text::kCheckForUpdates), this, [this] {
    reopen();
    updater_.checkForUpdates();
  });
  auto* moreButton = new QToolButton;
  moreButton->setObjectName(QStringLiteral("MoreButton"));
  moreButton->setText(QString::fromUtf8(text::kMore));
  moreButton->setIcon(common::icon(QStringLiteral("ellipsis.circle")));
  moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  moreButton->setPopupMode(QToolButton::InstantPopup);
  moreButton->setMenu(more);
  bar->addWidget(moreButton);
  // A toolbar makes its action buttons without keyboard focus; here every control takes it by Tab.
  for (QAction* a : {newMessage_, syncNow_, addAccount_}) {
    if (QWidget* b = bar->widgetForAction(a)) b->setFocusPolicy(Qt::TabFocus);
  }
  holder->setTrailing([bar, moreButton, actions = std::vector<QAction*>{newMessage_, syncNow_, addAccount_}] {
    const int gap = bar->layout() ? bar->layout()->spacing() : 0;
    int w = moreButton->sizeHint().width() + gap + kWidestSearch + gap;
    for (QAction* a : actions) {
      if (QWidget* b = bar->widgetForAction(a)) w += b->sizeHint().width() + gap;
    }
    return w;
  });
}

// Tab walks the window in reading order, whatever order its widgets were made in: the sidebar,
// the list pane (its filters and bar, then the table), the detail, then the toolbar.
bool MainWindow::focusNextPrevChild(bool next) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != this || stack_->currentWidget() != splitHost_) {
    return QMainWindow::focusNextPrevChild(next);
  }
  auto* box = qobject_cast<mail::MailboxView*>(placeView_);
  std::vector<QWidget*> regions = {splitWaiting_, sidebar_};
  if (box && box->isVisible()) {
    regions.push_back(box->table());
    regions.push_back(box->listPane());
    regions.push_back(box->detailPane());
  }
  regions.push_back(detail_);
  regions.push_back(findChild<QToolBar*>(QStringLiteral("toolbar")));
  std::vector<std::vector<QWidget*>> buckets(regions.size());
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (w->focusProxy() || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(this) || !w->isEnabled()) continue;
    for (size_t r = 0; r < regions.size(); ++r) {
      if (regions[r] && (regions[r] == w || regions[r]->isAncestorOf(w))) {
        buckets[r].push_back(w);
        break;
      }
    }
  }
  // The list pane reads from the top: its filters and its bar above the table come before it.
  if (box && box->isVisible()) std::swap(buckets[2], buckets[3]);
  std::vector<QWidget*> order;
  for (const auto& b : buckets) order.insert(order.end(), b.begin(), b.end());
  // The focus itself, else the innermost stop holding it (a web page's own widget).
  auto at = std::ranges::find(order, focus);
  if (at == order.end()) {
    at = std::ranges::find_if(order.rbegin(), order.rend(), [&](QWidget* w) { return w->isAncestorOf(focus); }).base();
    if (at != order.begin()) --at;
    else at = order.end();
  }
  if (order.empty() || at == order.end()) return QMainWindow::focusNextPrevChild(next);
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  const auto i = (at - order.begin() + (next ? 1 : n - 1)) % n;
  order[static_cast<size_t>(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

QWidget* MainWindow::screen() const {
  if (stack_->currentWidget() == outerFrame_) return outerFrame_->content();
  return detail_->currentWidget() == accountFrame_ ? accountFrame_->content() : placeView_;
}

void MainWindow::render() {
  const auto& s = model_.state();
  const Screen sc = routing_->screen();

  const ToolbarState t = toolbar_->state(loginItem_.enabled(), updater_.canCheckForUpdates());
  for (auto* b : tabs_->buttons()) b->setEnabled(t.tabs);
  if (auto* b = tabs_->button(static_cast<int>(routing_->tab())); b && !b->isChecked()) b->setChecked(true);
  newMessage_->setEnabled(t.newMessage);
  syncNow_->setEnabled(t.syncNow);
  addAccount_->setEnabled(t.addAccount);
  for (QAction* a : speeds_->actions()) a->setChecked(a->data().toString() == t.speed);
  openAtLogin_->setChecked(t.loginEnabled);
  moreCheck_->setEnabled(t.canCheckForUpdates);
  checkForUpdates_->setEnabled(t.canCheckForUpdates);

  if (sc != Screen::split) {
    if (outerScreen_ != sc) {
      outerScreen_ = sc;
      QWidget* content = sc == Screen::progress ? busyScreen()
                         : sc == Screen::setup  ? static_cast<QWidget*>(new Setup([this] { toolbar_->chooseClient(); }, *workspace_))
                                                : static_cast<QWidget*>(new FirstAccount([this] { toolbar_->signIn(); }));
      outerFrame_->setContent(content);
    }
    stack_->setCurrentWidget(outerFrame_);
    return;
  }
  outerScreen_.reset();
  if (stack_->currentWidget() != splitHost_) {
    stack_->setCurrentWidget(splitHost_);
    appeared_.clear();
  }
  if (!routing_->splitOnScreen()) routing_->splitShown();
  const SidebarContent rows = sidebarRows(*s, routing_->tab(), routing_->labelStore());
  for (const auto& load : rows.loads) {
    const QString key = mail::sidebarKey(load);
    if (appeared_.contains(key)) continue;
    appeared_.insert(key);
    routing_->labelStore().load(load, model_);
  }
  sidebar_->render(rows.sections);
  sidebar_->setPlace(routing_->place());
  renderDetail(false);
  renderSignIn();
}

void MainWindow::renderSignIn() {
  const SignInNotice n = splitSignIn(model_.state(), detail_->currentWidget() == accountFrame_);
  splitWaiting_->setUrl(n.waitingUrl.value_or(QString()));
  splitSignInError_->setText(QString::fromUtf8(text::kNotSignedIn) + n.error.value_or(QString()));
  splitWaiting_->setVisible(n.waitingUrl.has_value());
  splitSignInError_->setVisible(n.error.has_value());
  splitNoticeRule_->setVisible(n.waitingUrl || n.error);
}

void MainWindow::renderDetail(bool placeMoved) {
  const auto& s = model_.state();
  if (!s || routing_->screen() != Screen::split) return;
  const Detail d = routing_->detail();
  if (d.kind == Detail::Kind::chooseLocation && d.account) {
    renderChooseLocation(d);
    return;
  }
  if (d.accountPage && d.kind == Detail::Kind::accountDetail) {
    // The account page keeps its state while account pages follow one another.
    auto* page = qobject_cast<AccountDetailView*>(accountFrame_->content());
    if (accountKind_ != d.kind || !page) {
      accountKind_ = d.kind;
      // A move or an import asks the worker for room first.
      RoomCheck room = [this](const api::Room& r, std::function<void(bool)> answer) {
        roomFor(model_, *alerts_, r, routing_.get(), std::move(answer));
      };
      Tell tell = [this](const QString& title, const QString& message) {
        alerts_->ask(title, message, {{QStringLiteral("OK"), common::Choice::Role::cancel}});
      };
      page = new AccountDetailView(model_, *panels_, *workspace_, std::move(room), std::move(tell), routing_.get());
      accountFrame_->setContent(page);
    }
    page->setAccount(*d.account);
    renderAccountBoxes(page, *d.account);
    detail_->setCurrentWidget(accountFrame_);
    return;
  }
  if (d.accountPage) {
    const QString title = d.account ? d.account->email : QString();
    const QString line = d.account ? (d.kind == Detail::Kind::chooseLocation ? d.archive : d.account->line) : QString();
    auto* label = accountFrame_->content() ? accountFrame_->content()->findChild<QLabel*>() : nullptr;
    if (accountKind_ != d.kind || !label || label->text() != title) {
      accountKind_ = d.kind;
      accountFrame_->setContent(d.kind == Detail::Kind::nothing ? new QWidget : titled(title, line));
    } else if (auto labels = accountFrame_->content()->findChildren<QLabel*>(); labels.size() > 1) {
      if (labels[1]->text() != line) labels[1]->setText(line);
    }
    detail_->setCurrentWidget(accountFrame_);
    return;
  }
  accountKind_.reset();
  // Another place, or the same place now showing something else (its account was removed): its
  // view starts afresh.
  if (placeMoved || !placeView_ || placeKind_ != d.kind) {
    const Detail::Kind was = placeKind_;
    placeKind_ = d.kind;
    const bool toOtherTab = routing_->place() && routing_->place()->tab() != Tab::mail;
    if (placeView_ && was == Detail::Kind::mailbox && toOtherTab) {
      // Left for Contacts or Calendar: kept as it is, to come back to.
      if (parked_ && parked_ != placeView_) parked_->deleteLater();
      parked_ = placeView_;
      parkedPlace_ = placeShown_;
    } else if (placeView_ && placeView_ != parked_) {
      detail_->removeWidget(placeView_);
      placeView_->deleteLater();
    }
    placeView_ = nullptr;
    placeShown_ = routing_->place();
    if (parked_ && !toOtherTab && d.kind == Detail::Kind::mailbox && parkedPlace_ == routing_->place()) {
      // Back to the mailbox left: its rows, choice and scroll as they were, with what came meanwhile.
      auto* v = qobject_cast<mail::MailboxView*>(parked_);
      parked_ = nullptr;
      parkedPlace_.reset();
      placeView_ = v;
      v->setMailbox(d.mailbox);
      v->setArrived(d.arrived);
      detail_->setCurrentWidget(placeView_);
      return;
    }
    if (parked_ && !toOtherTab) {
      detail_->removeWidget(parked_);
      parked_->deleteLater();
      parked_ = nullptr;
      parkedPlace_.reset();
    }
    if (d.kind == Detail::Kind::mailbox) {
      // The mailbox screen, with its search field in the toolbar while it is shown.
      auto* v = new mail::MailboxView(model_, routing_->labelStore(), d.emails, d.mailbox, d.arrived);
      if (auto* bar = findChild<QToolBar*>(QStringLiteral("toolbar"))) v->placeSearch(bar);
      // The first mailbox of the run opens where the last run left it; from then on where the
      // person leaves it is kept for the next.
      const mail::Place place = *routing_->place();
      if (auto kept = routing_->takeList(place)) v->restore(*kept);
      connect(v, &mail::MailboxView::keptMoved, keepTimer_, qOverload<>(&QTimer::start));
      // One chosen message: the viewer; its answers open the compose sheet.
      v->setMakeViewer([this](const mail::ViewerArgs& a) -> QWidget* {
        auto answered = mail::answerInto(routing_->composer());
        auto& labels = routing_->labelStore();
        mail::ViewerPorts ports{workspace_, panels_, nullptr, answered};
        ports.alerts = alerts_;
        ports.writeTo = mail::mailtoInto(routing_->composer());
        return new mail::MessageViewer(model_, a.row, a.mailbox, a.perform, a.marksRead,
                                       [&labels](const QString& e) { return labels.folders(e); }, ports);
      });
      placeView_ = v;
    } else if (d.kind == Detail::Kind::calendar) {
      // The calendar screen.
      placeView_ = new calendar::CalendarView(model_, routing_->settings(), calendar::CalendarContext::system(),
                                              d.emails, d.changed, workspace_);
    } else if (d.kind == Detail::Kind::contacts) {
      // The contacts screen of the place's account, with its search field in the toolbar.
      // The window's alerts: a question's box then hangs on the window, not on a view that can go.
      auto* c = new contacts::ContactsView(model_, d.emails.value(0), d.changed, *workspace_, alerts_);
      if (auto* bar = findChild<QToolBar*>(QStringLiteral("toolbar"))) c->placeSearch(bar);
      placeView_ = c;
    } else {
      QString title;
      if (d.kind == Detail::Kind::contacts) title = QString::fromUtf8(text::kContacts);
      else title = QString::fromUtf8(text::kCalendars);
      placeView_ = d.kind == Detail::Kind::nothing ? new QWidget : titled(title, d.emails.join(QStringLiteral(", ")));
    }
    detail_->addWidget(placeView_);
  } else if (auto* v = qobject_cast<mail::MailboxView*>(placeView_)) {
    // The same mailbox: a new record of it (name, count) and new mail.
    v->setMailbox(d.mailbox);
    v->setArrived(d.arrived);
  } else if (auto* cal = qobject_cast<calendar::CalendarView*>(placeView_)) {
    cal->setInputs(d.emails, d.changed);  } else if (auto* c = qobject_cast<contacts::ContactsView*>(placeView_)) {
    c->setChanged(d.changed);  // the same account: a new count reloads
  }
  detail_->setCurrentWidget(placeView_);
}

void MainWindow::keepList() {
  keepTimer_->stop();
  // The mailbox shown, or the one parked while another tab shows: the Mail tab's last.
  std::optional<mail::Place> place = placeShown_;
  auto* v = qobject_cast<mail::MailboxView*>(placeView_);
  if (!v) {
    v = qobject_cast<mail::MailboxView*>(parked_);
    place = parkedPlace_;
  }
  if (!v || !place) return;
  if (auto kept = v->kept()) routing_->keepList(*place, *kept);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  keepList();
  QMainWindow::closeEvent(e);
}

void MainWindow::presentCompose() {
  const auto& c = routing_->composer().current();
  if (compose_ && (!c || c->id != compose_->compositionId())) {
    compose_->hide();
    compose_->deleteLater();
    compose_.clear();
  }
  if (!c || compose_) return;
  compose_ = new mail::ComposeView(std::make_unique<mail::ComposeModel>(model_, routing_->composer(), *c, *panels_), this);
  compose_->open();
}

// The page's "History and Backups" and "Export as a Google Takeout" boxes, made with the page and
// following the status with it; their confirmed actions are bound to the window.
void MainWindow::renderAccountBoxes(AccountDetailView* page, const api::Account& a) {
  auto* backups = page->findChild<BackupBox*>();
  auto* exports = page->findChild<ExportBox*>();
  if (!backups) {
    const BoxPorts ports{*panels_, *alerts_, *workspace_, this};
    backups = new BackupBox(model_, ports, a);
    exports = new ExportBox(model_, ports, a);
    page->boxes()->addWidget(backups);
    page->boxes()->addWidget(exports);
  }
  backups->setAccount(a);
  exports->setAccount(a);
}

// The choose-location page follows the status; another account's page starts afresh. Its
// confirmed actions outlive it, so they are bound to the window.
void MainWindow::renderChooseLocation(const Detail& d) {
  auto* page = qobject_cast<ChooseLocation*>(accountFrame_->content());
  if (!page || accountKind_ != d.kind || page->account().email != d.account->email) {
    page = new ChooseLocation(model_, *panels_, *alerts_, this);
    accountFrame_->setContent(page);
  }
  accountKind_ = d.kind;
  page->setAccount(*d.account, d.archive);
  detail_->setCurrentWidget(accountFrame_);
}

void MainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  loginItem_.refresh();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  const QSize least = e->size().expandedTo(minimumSize());
  if (least != e->size()) QMetaObject::invokeMethod(this, [this, least] { resize(least); }, Qt::QueuedConnection);
}

void MainWindow::reopen() {
  show();
  raise();
  activateWindow();
}

}  // namespace ambervale::app
