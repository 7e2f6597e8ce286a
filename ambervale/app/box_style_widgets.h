// The few text styles and colours the account screens and their boxes draw with: the desktop's
// fonts scaled to the roles the screens name (titles, callout, caption), tones dimmed from the
// palette's text colour, and the orange of error lines.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ambervale/common/ports.h"

namespace ambervale::app {
// What the account page's boxes reach outside themselves. lifetime is an object of the program's
// life: actions the user confirmed still happen when the box went before the worker answered.
struct BoxPorts {
  common::Panels& panels;
  common::Alerts& alerts;
  common::Workspace& workspace;
  QObject* lifetime = nullptr;
};
}  // namespace ambervale::app

namespace ambervale::app::style {

enum class Font { body, title2Semibold, title3, callout, caption, caption2 };
enum class Tone { primary, secondary, tertiary, orange };

// A plain-text label that wraps onto as many lines as it needs.
QLabel* text(Font font = Font::body, Tone tone = Tone::primary, const QString& t = {});
void setFont(QWidget* w, Font font);
void setTone(QWidget* w, Tone tone);
// A one-line label whose text is elided in the middle when the room runs out; selectable.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& t);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void elide();
  QString full_;
};
// A small indeterminate progress indicator.
QProgressBar* spinner();
// A button that destroys something: drawn in red.
void destructive(QPushButton* b);
// A small control.
void small(QWidget* w);
// A titled box stretched to the full width, its column 8 apart and padded by 6.
QGroupBox* box(const QString& title);

}  // namespace ambervale::app::style
