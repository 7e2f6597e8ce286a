// A selectable plain text that fits its room as its Fit says: wrapped at word boundaries, or
// anywhere inside a word longer than a line, or held to its lines and cut there with "…" (the
// whole text then in its tooltip). Its height follows its width, so a layout gives it the lines
// it needs.
#pragma once

#include <QTextEdit>

#include "ambervale/common/text_fit.h"

namespace ambervale::common {

class FittedText : public QTextEdit {
 public:
  explicit FittedText(Fit fit = kWhole, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return full_; }  // the whole text
  // What is on screen, cut or not, without the invisible marks that steer its line breaks.
  QString shown() const;
  // The text's colour (a label's WindowText is not what a text edit paints with).
  void setColor(const QColor& c);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  // A copy carries the text without the invisible line-break marks.
  QMimeData* createMimeDataFromSelection() const override;

 private:
  QString fitted(int width) const;
  void refit();

  Fit fit_;
  QString full_;
};

}  // namespace ambervale::common
