/*
 * Turns the roles the screens name into fonts, palette colours and small ready-made widgets. Sizes
 * and dimmed tones are worked out from the application's defaults, not from the widget's present
 * look, so a role can be set again without adding up. The label keeps its full text apart from the
 * shortened text it shows and shortens it anew on each resize.
 */
#include "ambervale/app/box_style_widgets.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace ambervale::app::style {

void setFont(QWidget* w, Font font) {
  QFont f = w->font();
  // pointSizeF() is -1 for a font sized in pixels; 10 points then stand in, which makes
  // title2Semibold 16.
  const double base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10.0;
  switch (font) {
    case Font::body: f.setPointSizeF(base); break;
    case Font::title2Semibold:
      f.setPointSizeF(base * 1.6);
      f.setWeight(QFont::DemiBold);
      break;
    case Font::title3: f.setPointSizeF(base * 1.3); break;
    case Font::callout: f.setPointSizeF(base * 0.95); break;
    case Font::caption: f.setPointSizeF(base * 0.85); break;
    case Font::caption2: f.setPointSizeF(base * 0.8); break;
  }
  w->setFont(f);
}

void setTone(QWidget* w, Tone tone) {
  QPalette p = w->palette();
  QColor c = QPalette().color(QPalette::WindowText);
  switch (tone) {
    case Tone::primary: break;
    case Tone::secondary: c.setAlphaF(0.62); break;
    case Tone::tertiary: c.setAlphaF(0.35); break;
    case Tone::orange: c = QColor(0xC9, 0x5F, 0x00); break;
  }
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

QLabel* text(Font font, Tone tone, const QString& t) {
  auto* l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  setFont(l, font);
  setTone(l, tone);
  return l;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Ignored lets the layout make the label narrower than its text, which is what gives elide()
  // something to do.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& t) {
  if (t == full_ && !text().isEmpty()) return;
  full_ = t;
  setToolTip(t);
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  elide();
}

void ElidedLabel::elide() {
  // Before the label has a width, the text's own width is used, so it is not cut down to nothing.
  const int w = width() > 0 ? width() : fontMetrics().horizontalAdvance(full_);
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, w));
}

QProgressBar* spinner() {
  auto* b = new QProgressBar;
  // An equal minimum and maximum of 0 puts the bar in Qt's busy mode.
  b->setRange(0, 0);
  b->setTextVisible(false);
  b->setFixedSize(48, 10);
  return b;
}

void destructive(QPushButton* b) {
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, QColor(0xC0, 0x1C, 0x28));
  b->setPalette(p);
}

void small(QWidget* w) { setFont(w, Font::caption); }

QGroupBox* box(const QString& title) {
  auto* g = new QGroupBox(title);
  g->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(g);
  v->setContentsMargins(6 + 4, 6 + 4, 6 + 4, 6 + 4);
  v->setSpacing(8);
  v->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  return g;
}

}  // namespace ambervale::app::style
