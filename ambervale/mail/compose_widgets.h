// The compose sheet on screen: a window-modal dialog that renders a ComposeModel. Escape, Cancel
// and closing the window all end in the model's cancel, after "Discard this message?" when
// anything was typed or changed; the window that opened the sheet removes it once the composer
// lets go of its composition.
#pragma once

#include <memory>

#include <QDialog>
#include <QPointer>

#include "ambervale/mail/compose.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPlainTextEdit;
class QPushButton;
#include <QScrollArea>
class QFrame;

namespace ambervale::mail {

class ChipStrip;

class ComposeView : public QDialog {
  Q_OBJECT
 public:
  // Takes the model; it lives as long as the sheet.
  ComposeView(std::unique_ptr<ComposeModel> model, QWidget* parent = nullptr);
  ~ComposeView() override;

  ComposeModel& model() { return *model_; }
  const QUuid& compositionId() const { return model_->composition().id; }
  QLineEdit* to() const { return to_; }
  QLineEdit* cc() const { return cc_; }
  QLineEdit* bcc() const { return bcc_; }
  QLineEdit* subject() const { return subject_; }
  QPlainTextEdit* body() const { return body_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* bccButton() const { return bccButton_; }
  QPushButton* attachButton() const { return attach_; }
  QLabel* problemLabel() const { return problem_; }
  QLabel* fromLabel() const { return from_; }
  // The attachment chips, wrapped into rows as wide as the sheet.
  QWidget* chipRow() const;
  QPushButton* cancelButton() const { return cancel_; }
  // The open "Discard this message?" question; none while none is asked.
  QMessageBox* discardQuestion() const { return question_; }

  void reject() override;

 private:
  void render();
  void renderChips();
  std::unique_ptr<ComposeModel> model_;
  QFormLayout* form_ = nullptr;
  QLineEdit *to_ = nullptr, *cc_ = nullptr, *bcc_ = nullptr, *subject_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QFrame* chipsDivider_ = nullptr;
  ChipStrip* chipsArea_ = nullptr;
  QStringList shownFiles_;
  QLabel *from_ = nullptr, *problem_ = nullptr;
  QPushButton *bccButton_ = nullptr, *attach_ = nullptr, *cancel_ = nullptr, *send_ = nullptr;
  QPointer<QMessageBox> question_;
};

}  // namespace ambervale::mail
