// Small pieces every screen builds its labels from.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace ambervale::common {

// A label that shows its text as written, never as rich text: names and subjects come from mail.
inline QLabel* plain(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The font scaled by a factor, at the given weight.
inline QFont scaled(QFont f, double by, QFont::Weight w = QFont::Normal) {
  f.setPointSizeF(f.pointSizeF() * by);
  f.setWeight(w);
  return f;
}

}  // namespace ambervale::common
