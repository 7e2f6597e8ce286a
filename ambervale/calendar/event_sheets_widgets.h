// The event detail and the event editor as dialogs over their models.
#pragma once

#include <QDialog>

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
  // Asks which to delete (the confirmation) and deletes the choice; tests answer it directly.
  void confirmDelete();

 private:
  void render();
  EventDetail* model_;
  common::Workspace& workspace_;
  QLabel* problem_;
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
  bool asking_ = false;
};

}  // namespace ambervale::calendar
