/*
 * Builds the menu and a two-page stack once in the constructor, then redraws from the model: each
 * changed signal runs render(), which shows the busy page while the model holds no state and
 * otherwise rebuilds the account labels from MenuBarMenu::rows. Page order in the stack matters,
 * because render() picks pages by index.
 */
#include "ambervale/app/main_window.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>

#include "ambervale/app/texts.h"

namespace ambervale::app {

MainWindow::MainWindow(StatusModel& model, UpdaterViewModel& updater, std::function<void()> quit, QWidget* parent)
    : QMainWindow(parent), model_(model), updater_(updater) {
  setObjectName(QString::fromUtf8(text::kMainWindow));
  setWindowTitle(QString::fromUtf8(text::kWindowTitle));
  resize(kWindowWidth, kWindowHeight);

  QMenu* appMenu = menuBar()->addMenu(QString::fromUtf8(text::kAppName));
  appMenu->addAction(QStringLiteral("About ambervale"), this, [this] {
    QMessageBox::about(this, QString::fromUtf8(text::kAppName),
                       QStringLiteral("ambervale ") + QCoreApplication::applicationVersion());
  });
  checkForUpdates_ = appMenu->addAction(QString::fromUtf8(text::kCheckForUpdates), &updater_,
                                        &UpdaterViewModel::checkForUpdates);
  // The signal below reports only later changes, so the starting value is read here.
  checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
  connect(&updater_, &UpdaterViewModel::canCheckForUpdatesChanged, this,
          [this] { checkForUpdates_->setEnabled(updater_.canCheckForUpdates()); });
  appMenu->addSeparator();
  QAction* quitAction = appMenu->addAction(QString::fromUtf8(text::kQuit));
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // The lambda keeps its own copy of quit, since the parameter ends with the constructor.
  connect(quitAction, &QAction::triggered, this, [quit] { quit(); });

  stack_ = new QStackedWidget(this);
  auto* busy = new QWidget;
  auto* busyLayout = new QVBoxLayout(busy);
  auto* bar = new QProgressBar;
  // Equal minimum and maximum make the bar show activity instead of a percentage.
  bar->setRange(0, 0);
  bar->setMaximumWidth(240);
  busyLayout->addStretch();
  busyLayout->addWidget(bar, 0, Qt::AlignCenter);
  busyLayout->addStretch();
  stack_->addWidget(busy);

  accounts_ = new QWidget;
  auto* outer = new QVBoxLayout(accounts_);
  outer->setContentsMargins(24, 24, 24, 24);
  lines_ = new QVBoxLayout;
  lines_->setSpacing(10);
  outer->addLayout(lines_);
  // The stretch sits in outer, not lines_, so clearing lines_ in render() leaves it in place.
  outer->addStretch();
  stack_->addWidget(accounts_);
  setCentralWidget(stack_);

  connect(&model_, &client::WorkerModelBase::changed, this, [this] { render(); });
  // Covers a state the model already holds, for which no signal may follow.
  render();
}

void MainWindow::render() {
  const auto& s = model_.state();
  if (!s) {
    stack_->setCurrentIndex(0);
    return;
  }
  // takeAt() hands over the layout item without deleting its widget, so both are freed, widget
  // first because the item leads to it. It returns null once the layout is empty, ending the loop.
  while (QLayoutItem* item = lines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& row : MenuBarMenu::rows(s, model_.problem())) {
    if (row.kind != MenuBarMenu::Kind::line) continue;
    auto* label = new QLabel(row.text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines_->addWidget(label);
  }
  stack_->setCurrentIndex(1);
}

void MainWindow::reopen() {
  show();
  raise();
  activateWindow();
}

}  // namespace ambervale::app
