// The mailbox screen, the main window's detail column for a mailbox: on the left the title bar
// (name, count, the three filters), the action bar while messages are chosen and the table of
// messages; on the right the one chosen message, the number chosen with their action bar, or a
// hint. Every rule is MailboxList's; this only renders it and hands it the user's input.
//
//   auto* v = new MailboxView(model, labels, {"a@x"}, inbox, arrived);
//   v->setMakeViewer(makeMessageViewer);  // what shows one chosen message
//   v->placeSearch(toolbar);              // the search field in the window's toolbar
#pragma once

#include <functional>
#include <memory>

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>

#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_list.h"
#include "ambervale/mail/sidebar_cache.h"

class QGridLayout;
class QLabel;
class QMenu;
class QTableView;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QAction;

namespace ambervale::mail {

// What the detail pane gives the widget that shows one chosen message (the message viewer).
struct ViewerArgs {
  MessageRow row;
  api::Mailbox mailbox;
  Perform perform;
  bool marksRead = false;  // mark the message read when it is unread
};
// Makes that widget afresh for each message shown alone; the pane owns it.
using MakeViewer = std::function<QWidget*(const ViewerArgs&)>;

class MailboxView : public QSplitter {
  Q_OBJECT
 public:
  MailboxView(MailboxList::Model& zumbrel, LabelStore& labels, QStringList emails, api::Mailbox mailbox,
              qint64 arrived, QWidget* parent = nullptr);
  ~MailboxView() override;

  // The widget for one chosen message; without one the pane shows the message's summary.
  void setMakeViewer(MakeViewer make);
  // A new record for the same place (another name or count), and the window's arrival number.
  void setMailbox(api::Mailbox mailbox);
  void setArrived(qint64 arrived);
  // Before it is shown: the list opens where it was left (its order and filters on the header
  // and toggles, its chosen rows, the top row at the top).
  void restore(const ListPlace& place);
  // What is kept of the list now, with the table's top row (MailboxList::kept).
  std::optional<ListPlace> kept() const;
  // Moves the search field into the window's toolbar for as long as this view lives.
  void placeSearch(QToolBar* toolbar);

  MailboxList& list() { return *list_; }
  QLineEdit* searchField() const { return search_; }
  QTableView* table() const { return table_; }
  // The two panes: the list (title bar, bar, table) and the detail.
  QWidget* listPane() const { return listPane_; }
  QWidget* detailPane() const { return detailPane_; }
  QLabel* countLabel() const { return count_; }
  QToolButton* toggle(int i) const { return toggles_[i]; }
  QLabel* problemLine() const { return problem_; }
  // "No messages match" over the empty table, with its note below it.
  QWidget* noMatchBox() const { return noMatch_; }
  ActionBar* listBar() const { return listBar_; }
  // What the detail pane shows now: the viewer, the several-chosen stack or the hint.
  QWidget* detailContent() const { return detailContent_; }
  // The context menu for a click at this point of the table's viewport; none on empty space.
  std::unique_ptr<QMenu> menuAt(const QPoint& viewportPos);
  // The delete command of the table (Delete and Backspace).
  QAction* deleteAction() const { return delete_; }

 signals:
  // The choice, the scroll, the order or a filter moved: what kept() gives may have changed.
  void keptMoved();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  // The constructor's steps: the parts of the list pane, then the detail pane.
  void makeSearch();
  QWidget* makeTitleBar();
  QWidget* makeListBar();
  QTableView* makeTable();
  void makeNotes(QGridLayout* grid);
  QWidget* makeDetail();
  void changed();
  void render();
  static QEvent::Type renderEvent();
  void syncSelection();
  void revealChosen();
  void fitColumns();
  void tableSelectionChanged();
  void renderDetail();
  QWidget* summary(const ViewerArgs& a);

  MailboxList::Model& zumbrel_;
  LabelStore& labels_;
  std::unique_ptr<MailboxList> list_;
  qint64 arrived_;
  MakeViewer makeViewer_;
  FoldersOf folders_;

  QPointer<QLineEdit> search_;  // gone with the toolbar when that goes first
  QPointer<QAction> searchAction_;
  QLabel* name_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* toggles_[3] = {};
  QWidget* listBarBox_ = nullptr;
  ActionBar* listBar_ = nullptr;
  QTableView* table_ = nullptr;
  QWidget* listPane_ = nullptr;
  QWidget* detailPane_ = nullptr;
  QLabel* problem_ = nullptr;
  QWidget* noMatch_ = nullptr;
  QLabel* noMatchText_ = nullptr;
  QLabel* noMatchNote_ = nullptr;
  QAction* delete_ = nullptr;
  BarShortcuts* shortcuts_ = nullptr;
  QVBoxLayout* detailLayout_ = nullptr;
  QWidget* detailContent_ = nullptr;

  bool syncing_ = false;
  bool renderQueued_ = false;
  bool foldersMoved_ = false;
  int topLoadsSeen_ = 0;  // the sidebars were reloaded since the detail was last drawn
  int restoresSeen_ = 0;
  int revealsSeen_ = 0;
  QSet<QString> syncedChoice_;  // the list's choice the table's selection was last made for
  bool revealPending_ = false;  // the chosen row is brought whole into view at the next drawing
  int dateNeeds_ = 0;           // the Date column's width for the locale's dates
  bool fitting_ = false;
  QString barShown_;     // the rows and labels the list's bar was built for
  QString detailShown_;  // what the detail pane was built for
};

}  // namespace ambervale::mail
