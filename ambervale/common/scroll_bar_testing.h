// For window tests: where a person takes hold of a scroll bar.
#pragma once

#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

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

}  // namespace ambervale
