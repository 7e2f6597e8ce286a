// The event detail and the event editor as dialogs over their models.
#pragma once

#include <QDialog>
#include <QPointer>

#include "ambervale/calendar/event_sheets.h"

class QLabel;
class QPushButton;
class QDateTimeEdit;

namespace ambervale::common {
class Workspace;
}

namespace ambervale::calendar {

class EventDetailDialog : public QDialog {
  Q_OBJECT
 public:
  // The dialog owns the model; workspace opens the meeting and provider links.
  EventDetailDialog(EventDetail* model, common::Workspace& workspace, QWidget* parent = nullptr);
  EventDetail& model() { return *model_; }

 protected:
  // A thin frame: without a window manager's decoration the sheet would melt into the grid.
  void paintEvent(QPaintEvent* e) override;

 private:
  void render();
  EventDetail* model_;
  common::Workspace& workspace_;
  QLabel* problem_;
  QWidget* actions_ = nullptr;   // Close, Delete…, Edit…
  QWidget* question_ = nullptr;  // the delete question in their place
};

class EventEditorDialog : public QDialog {
  Q_OBJECT
 public:
  EventEditorDialog(EventEditor* model, QWidget* parent = nullptr);
  EventEditor& model() { return *model_; }
  // The series question; tests answer it directly.
  void askWhich();

 private:
  void render();
  void renderDates();
  QDateTime toEdit(const QDateTime& t) const;
  std::optional<QDateTime> fromEdit(const QDateTime& v) const;
  EventEditor* model_;
  QLabel* problem_;
  QPushButton* save_;
  QWidget* repeatRow_ = nullptr;
  QDateTimeEdit* starts_;
  QDateTimeEdit* ends_;
  QWidget* actions_ = nullptr;     // the problem, Cancel and Save
  QWidget* discard_ = nullptr;     // the discard question in their place
  QPushButton* keep_ = nullptr;    // its Cancel
  QPointer<QWidget> before_;       // the focus before the question, given back after it
  bool asking_ = false;
};

}  // namespace ambervale::calendar
