// For window tests: where a person takes hold of a scroll bar.
#pragma once

#include <QCoreApplication>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace ambervale {

// The bar's own style option, through a pointer to its protected member.
struct ThumbOf : QScrollBar {
  static void option(const QScrollBar* bar, QStyleOptionSlider* o) { (bar->*(&ThumbOf::initStyleOption))(o); }
};

// The thumb's rectangle in the bar's own coordinates.
inline QRect thumbRect(const QScrollBar* bar) {
  QStyleOptionSlider o;
  ThumbOf::option(bar, &o);
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, bar);
}

// Takes the thumb by its middle and drags it down the bar to y in steps, as a person's hand moves;
// false when the press missed the thumb (then nothing was dragged).
inline bool dragThumbTo(QScrollBar* bar, int y, int steps) {
  const QPoint from = thumbRect(bar).center();
  const QPoint to(from.x(), y);
  QTest::mousePress(bar, Qt::LeftButton, {}, from);
  if (!bar->isSliderDown()) return false;
  for (int step = 1; step <= steps; ++step) {
    QTest::mouseMove(bar, from + (to - from) * step / steps);
    QCoreApplication::processEvents();
  }
  QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
  return true;
}

}  // namespace ambervale
