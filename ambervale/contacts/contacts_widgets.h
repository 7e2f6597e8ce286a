// The contact views on screen: the contacts screen (list, search field in the toolbar, detail
// pane), the contact card and the contact editor. They only render contacts_screen.h,
// contact_card.h and contact_editor.h; links go out through the workspace's allow-list.
#pragma once

#include <memory>

#include <QAction>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QWidget>

#include "ambervale/common/ports.h"
#include "ambervale/contacts/contact_card.h"
#include "ambervale/contacts/contact_editor.h"
#include "ambervale/contacts/contacts_screen.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace ambervale::contacts {

class ContactEditorView : public QWidget {
  Q_OBJECT
 public:
  explicit ContactEditorView(std::unique_ptr<ContactEditorModel> model, QWidget* parent = nullptr);
  ~ContactEditorView() override;
  ContactEditorModel& model() { return *model_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* problemLabel() const { return problem_; }

 private:
  void renderRows();
  void renderState();
  std::unique_ptr<ContactEditorModel> model_;
  QWidget* emails_ = nullptr;
  QWidget* phones_ = nullptr;
  QWidget* addresses_ = nullptr;
  QWidget* urls_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton *cancel_ = nullptr, *save_ = nullptr;
};

class ContactCardView : public QScrollArea {
  Q_OBJECT
 public:
  ContactCardView(std::unique_ptr<ContactCardModel> model, common::Workspace& workspace, common::Alerts& alerts,
                  QWidget* parent = nullptr);
  ~ContactCardView() override;
  ContactCardModel& model() { return *model_; }
  // Asks, then deletes when "Delete" is chosen.
  void askDelete();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void render();
  std::unique_ptr<ContactCardModel> model_;
  common::Workspace& workspace_;
  common::Alerts& alerts_;
};

class ContactsView : public QSplitter {
  Q_OBJECT
 public:
  // alerts: the delete confirmation; without, message boxes.
  ContactsView(client::WorkerModelBase& worker, const QString& email, qint64 changed, common::Workspace& workspace,
               common::Alerts* alerts = nullptr, QWidget* parent = nullptr);
  ~ContactsView() override;
  ContactsScreen& screen() { return *screen_; }
  void setChanged(qint64 n) { screen_->setChanged(n); }
  // Puts the search field into the window's toolbar while the screen is shown.
  void placeSearch(QToolBar* toolbar);
  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }
  QToolButton* newButton() const { return new_; }
  QLabel* countLabel() const { return count_; }
  QWidget* detail() const { return shown_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void renderRows();
  void renderPane();
  void syncSelection();
  client::WorkerModelBase& worker_;
  common::Workspace& workspace_;
  std::unique_ptr<common::Alerts> ownAlerts_;
  common::Alerts* alerts_;
  std::unique_ptr<ContactsScreen> screen_;
  QLineEdit* search_ = nullptr;
  QPointer<QAction> searchAction_;
  QLabel* count_ = nullptr;
  QToolButton* new_ = nullptr;
  QListWidget* list_ = nullptr;
  QVBoxLayout* detailLayout_ = nullptr;
  QPointer<QWidget> shown_;
  QString shownKey_;
  bool started_ = false;
};

}  // namespace ambervale::contacts
