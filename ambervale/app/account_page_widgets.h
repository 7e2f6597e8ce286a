// The account page: renders accountPageLook() and sends its controls to AccountPage. It keeps its
// controls while accounts follow one another; the window makes a new one when the detail area has
// shown another kind of view.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ambervale/app/account_page.h"

namespace ambervale::app {

class AccountDetailView : public QScrollArea {
  Q_OBJECT
 public:
  AccountDetailView(StatusModel& model, common::Panels& panels, common::Workspace& workspace, RoomCheck room,
                    Tell tell, QObject* app, QWidget* parent = nullptr);

  void setAccount(const api::Account& a);
  AccountPage& page() { return *page_; }
  // Where the "History and Backups" and "Export as a Google Takeout" boxes go, in that order,
  // between the Settings box and the Takeout import box.
  QVBoxLayout* boxes() const { return boxes_; }

  QPushButton* syncNowButton() const { return syncNow_; }
  QPushButton* middleButton() const { return middle_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* changeButton() const { return change_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* exportButton() const { return export_; }
  QCheckBox* spamToggle() const { return spam_; }
  QLineEdit* exportField() const { return exportLabel_; }
  QLabel* exportNoteLabel() const { return exportNote_; }
  QMessageBox* removeQuestion() const { return question_; }

 private:
  void render();
  void showRemoveQuestion();
  AccountPage* page_;
  QWidget* column_;
  QLabel* email_;
  QLabel* line_;
  QProgressBar* bar_;
  QLabel* rate_;
  QLabel* note_;
  QGridLayout* grid_;
  QLabel* dir_;
  QPushButton* change_;
  QStringList shownLabels_;
  std::vector<std::pair<QLabel*, QLabel*>> rows_;
  QPushButton* syncNow_;
  QPushButton* middle_;
  AccountPageLook::Middle middleKind_ = AccountPageLook::Middle::pause;
  bool spamShown_ = false;
  QPushButton* reveal_;
  QPushButton* remove_;
  QFrame* strip_;
  QCheckBox* spam_;
  QVBoxLayout* boxes_;
  QPushButton* import_;
  QLabel* importText_ = nullptr;
  QPushButton* export_;
  QLineEdit* exportLabel_;
  QLabel* exportNote_;
  QPointer<QMessageBox> question_;
};

}  // namespace ambervale::app
