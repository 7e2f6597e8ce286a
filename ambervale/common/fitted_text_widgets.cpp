#include "ambervale/common/fitted_text_widgets.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextLayout>

namespace ambervale::common {
namespace {

QTextOption::WrapMode wrapMode(const Fit& fit) {
  return fit.breaksWords ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap;
}

QTextOption wrapping(const Fit& fit) {
  QTextOption o;
  o.setWrapMode(wrapMode(fit));
  return o;
}

// The marks fitted() puts in to steer line breaks: word joiners and zero-width spaces.
QString withoutMarks(QString s) {
  s.remove(QChar(0x2060));
  s.remove(QChar(0x200B));
  return s;
}

}  // namespace

QString FittedText::shown() const { return withoutMarks(toPlainText()); }

QMimeData* FittedText::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(withoutMarks(textCursor().selection().toPlainText()));
  return data;
}

FittedText::FittedText(Fit fit, QWidget* parent) : QTextEdit(parent), fit_(fit) {
  setReadOnly(true);
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(wrapMode(fit_));
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTabChangesFocus(true);
  setFocusPolicy(Qt::ClickFocus);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FittedText::setText(const QString& text) {
  if (text == full_ && !document()->isEmpty()) return;
  full_ = text;
  refit();
  updateGeometry();
}

void FittedText::setColor(const QColor& c) {
  QPalette p = palette();
  p.setColor(QPalette::Text, c);
  p.setColor(QPalette::WindowText, c);
  setPalette(p);
}

QString FittedText::fitted(int width) const {
  if (width <= 0) return full_;
  const QFontMetrics fm(font());
  if (!fit_.breaksWords) {
    // The lines break only where words end (a space, a hyphen); a piece wider than the line is
    // cut in its middle. An address is one word: too wide for a line, it breaks after its "@" while
    // both sides then fit whole; else it keeps its domain whole and loses the middle of its user
    // part, on one line; only a domain wider than the line has each side cut in its own middle.
    const QChar joiner(0x2060), breakHere(0x200B);
    auto cut = [&](const QString& piece) {
      if (fm.horizontalAdvance(piece) + 2 <= width) return piece;
      // A word joiner after the "…": the cut piece stays one word, on a line of its own.
      return fm.elidedText(piece, Qt::ElideMiddle, width - 2).replace(QChar(0x2026), QString(QChar(0x2026)) + joiner);
    };
    auto unbroken = [&](QString piece) { return piece.replace(QLatin1Char('-'), QStringLiteral("-") + joiner); };
    auto address = [&](const QString& word) {
      const qsizetype at = word.lastIndexOf(QLatin1Char('@'));
      auto fits = [&](const QString& piece) { return fm.horizontalAdvance(piece) + 2 <= width; };
      if (fits(word)) return unbroken(word);
      // Each side whole on a line of its own, when that loses nothing.
      if (fits(word.left(at + 1)) && fits(word.mid(at + 1))) {
        return unbroken(word.left(at + 1)) + breakHere + unbroken(word.mid(at + 1));
      }
      const QString user = word.left(at), domain = word.mid(at);
      const int room = width - 2 - fm.horizontalAdvance(domain);
      const QString userCut = fm.elidedText(user, Qt::ElideMiddle, room);
      if (room > 0 && userCut.size() >= 3) {
        return unbroken(QString(userCut).replace(QChar(0x2026), QString(QChar(0x2026)) + joiner) + domain);
      }
      return unbroken(cut(word.left(at + 1))) + breakHere + unbroken(cut(word.mid(at + 1)));
    };
    QString out;
    const QStringList words = full_.split(QLatin1Char(' '));
    for (qsizetype w = 0; w < words.size(); ++w) {
      if (w > 0) out += QLatin1Char(' ');
      const QString& word = words[w];
      const qsizetype at = word.lastIndexOf(QLatin1Char('@'));
      if (at > 0 && at + 1 < word.size()) {
        out += address(word);
        continue;
      }
      // Elsewhere a hyphen ends a word too.
      QString piece;
      for (const QChar c : word) {
        piece += c;
        if (c == QLatin1Char('-')) {
          out += cut(piece);
          piece.clear();
        }
      }
      out += cut(piece);
    }
    return out;
  }
  if (fit_.lines <= 0) return full_;
  if (fit_.lines == 1) return fm.elidedText(full_, fit_.cut, width);
  // The first lines as the document breaks them; the rest on the last line, cut.
  QTextLayout layout(full_, font());
  layout.setTextOption(wrapping(fit_));
  layout.beginLayout();
  int lastStart = -1, count = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (++count == fit_.lines) lastStart = line.textStart();
  }
  layout.endLayout();
  if (count <= fit_.lines) return full_;
  return full_.left(lastStart) + fm.elidedText(full_.mid(lastStart), fit_.cut, width);
}

void FittedText::refit() {
  const QString shown = fitted(viewport()->width());
  if (shown != toPlainText()) setPlainText(shown);
  setToolTip(withoutMarks(shown) != full_ ? full_ : QString());
}

int FittedText::heightForWidth(int width) const {
  QTextDocument d;
  d.setDefaultFont(font());
  d.setDocumentMargin(0);
  d.setDefaultTextOption(wrapping(fit_));
  d.setPlainText(fitted(width));
  d.setTextWidth(width);
  return static_cast<int>(std::ceil(d.size().height()));
}

QSize FittedText::sizeHint() const {
  const int w = QFontMetrics(font()).horizontalAdvance(full_) + 2;
  return {w, heightForWidth(w)};
}

QSize FittedText::minimumSizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("W…")) * 2, QFontMetrics(font()).height()};
}

void FittedText::resizeEvent(QResizeEvent* e) {
  QTextEdit::resizeEvent(e);
  refit();
}

void FittedText::changeEvent(QEvent* e) {
  QTextEdit::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    refit();
    updateGeometry();
  }
}

}  // namespace ambervale::common
