/*
 * Paints the day, week, month and year grids and turns mouse clicks into calls of the view's
 * GridActions. setGrid stores a layout value and asks for a repaint; the paint code reads
 * positions and texts from that value and records the rectangle of each clickable thing in hits_.
 * The mouse handlers search hits_, so a click is judged by what was last painted. The time grid
 * splits this among a header, a strip and a scrolled body that read grid_ and actions_ from their
 * TimeGridView as friends, and the year grid does the same with its content widget.
 */
#include "ambervale/calendar/grids_widgets.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace ambervale::calendar {

// Components are fractions from 0 to 1, as fromRgbF expects. An item without a colour takes the
// palette's highlight, so it follows the desktop's accent.
QColor toColor(const std::optional<Rgb>& c, const QWidget* w) {
  if (!c) return w->palette().color(QPalette::Highlight);
  return QColor::fromRgbF(static_cast<float>(c->red), static_cast<float>(c->green), static_cast<float>(c->blue));
}

// Scales the widget's own point size, so the captions follow a change of the widget's font: 10
// points at the default 0.85 become 8.5.
QFont captionFont(const QWidget* w, double scale, QFont::Weight weight) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * scale);
  f.setWeight(weight);
  return f;
}

namespace {

// Replaces the alpha and does not multiply it: a colour that was already translucent ends up at
// exactly the given value.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor secondary(const QWidget* w) { return faded(w->palette().color(QPalette::WindowText), 0.55); }
QColor divider(const QWidget* w) { return faded(w->palette().color(QPalette::WindowText), 0.15); }

// A corner radius of half the height makes the ends full half circles. The painter is left without
// a pen, so callers set one before they draw text on the capsule.
void capsule(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// The x of column i of n within a width that starts after the gutter.
double columnX(double gutter, double width, int n, int i) { return gutter + (width - gutter) * i / n; }

}  // namespace

// The day names with today's number on an accent capsule.
class TimeGridHeader : public QWidget {
 public:
  explicit TimeGridHeader(TimeGridView* v) : QWidget(v), v_(v) { setFixedHeight(fontMetrics().height() + 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!v_->grid_) return;
    const TimeGrid& g = *v_->grid_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = static_cast<int>(g.days().size());
    QFont f = captionFont(this, 0.93);
    p.setFont(f);
    const QFontMetricsF m(f);
    for (int i = 0; i < n; ++i) {
      const QDateTime& d = g.days()[i];
      const double x0 = columnX(g.gutter(), width(), n, i), x1 = columnX(g.gutter(), width(), n, i + 1);
      const QString wd = g.weekday(d), num = g.dayNumber(d);
      const bool today = g.context().isToday(d);
      QFont bold = f;
      if (today) bold.setWeight(QFont::Bold);
      // Today's number is measured in bold, as it is drawn, and gets 12 more for the capsule, 6 on
      // each side.
      const double numW = QFontMetricsF(bold).horizontalAdvance(num) + (today ? 12 : 0);
      const double total = m.horizontalAdvance(wd) + 4 + numW;
      // Centres weekday, gap and number as one group: in a column from 100 to 200 with a total of
      // 60 the group starts at 120.
      double x = (x0 + x1 - total) / 2;
      const double cy = height() / 2.0;
      p.setPen(secondary(this));
      p.drawText(QRectF(x, 0, m.horizontalAdvance(wd) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, wd);
      x += m.horizontalAdvance(wd) + 4;
      const QRectF nr(x, cy - m.height() / 2 - 1, numW, m.height() + 2);
      if (today) capsule(p, nr, palette().color(QPalette::Highlight));
      p.setFont(bold);
      p.setPen(today ? QColor(Qt::white) : palette().color(QPalette::WindowText));
      p.drawText(nr, Qt::AlignCenter, num);
      // The next weekday name is measured with the plain font's metrics, so the bold of today's
      // number must not carry over.
      p.setFont(f);
    }
  }

 private:
  TimeGridView* v_;
};

// "all-day" and the strip items of each day as chips.
class TimeGridStrip : public QWidget {
 public:
  explicit TimeGridStrip(TimeGridView* v) : QWidget(v), v_(v) { setObjectName("allDay"); }
  QSize sizeHint() const override { return {100, height(chipCount())}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  int chipCount() const {
    // Each day stacks its chips from the top of its own column, so the day with the most chips
    // sets the strip's height, not the sum over the days.
    if (!v_->grid_) return 0;
    size_t most = 0;
    for (const auto& d : v_->grid_->days()) most = std::max(most, v_->grid_->stripItems(d).size());
    return static_cast<int>(most);
  }
  // Hides QWidget::height() inside this class, so a plain height() does not compile here. One row
  // is kept even without chips, for the "all-day" label. With chips 16 high, three give 3 * 18 + 4
  // = 58, and none gives 22.
  int height(int chips) const { return std::max(1, chips) * (chipHeight() + 2) + 4; }
  int chipHeight() const { return QFontMetrics(captionFont(this)).height() + 2; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!v_->grid_) return;
    const TimeGrid& g = *v_->grid_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(captionFont(this, 0.77));
    p.setPen(secondary(this));
    p.drawText(QRectF(0, 0, g.gutter() - 6, chipHeight()), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("all-day"));
    p.setFont(captionFont(this));
    // Rebuilt on each paint; without the clearing, chips of an earlier grid would still answer
    // clicks.
    hits_.clear();
    const int n = static_cast<int>(g.days().size());
    for (int i = 0; i < n; ++i) {
      const double x0 = columnX(g.gutter(), width(), n, i) + 2, x1 = columnX(g.gutter(), width(), n, i + 1) - 2;
      double y = 0;
      for (const auto& e : g.stripItems(g.days()[i])) {
        const QRectF r(x0, y, x1 - x0, chipHeight());
        p.setPen(Qt::NoPen);
        // The colour callback may be unset, which counts the same as an item without a colour.
        p.setBrush(faded(toColor(v_->actions_.color ? v_->actions_.color(e) : std::nullopt, this), 0.25));
        p.drawRoundedRect(r, 3, 3);
        p.setPen(palette().color(QPalette::WindowText));
        const QRectF t = r.adjusted(4, 1, -4, -1);
        p.drawText(t, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(e.title(), Qt::ElideRight, int(t.width())));
        // The item is stored as a copy, so a click still has a valid item after setGrid has
        // replaced the grid and before the next paint.
        hits_.push_back({r, e});
        y += chipHeight() + 2;
      }
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    for (const auto& h : hits_) {
      if (h.first.contains(e->position()) && v_->actions_.open) return v_->actions_.open(h.second);
    }
  }

 private:
  TimeGridView* v_;
  std::vector<std::pair<QRectF, EventItem>> hits_;
};

// The 24 hours: labels in the gutter, a column per day with hour lines, blocks and the now line.
class TimeGridBody : public QWidget {
 public:
  explicit TimeGridBody(TimeGridView* v) : QWidget(v), v_(v) {}
  // Hour labels start 6 above their lines; this offset puts the label of hour 0 at the widget's
  // top edge instead of cutting it off. Painting, double clicks and scrolling all have to count it
  // in.
  static constexpr double kTop = 6;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!v_->grid_) return;
    const TimeGrid& g = *v_->grid_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = static_cast<int>(g.days().size());
    p.setFont(captionFont(this, 0.77));
    for (int h = 0; h < 24; ++h) {
      p.setPen(secondary(this));
      p.drawText(QRectF(0, kTop + h * g.hour() - 6, g.gutter() - 6, g.hour()), Qt::AlignRight | Qt::AlignTop,
                 g.hourLabel(h));
    }
    hits_.clear();
    for (int i = 0; i < n; ++i) {
      const QDateTime& day = g.days()[i];
      const double x0 = columnX(g.gutter(), width(), n, i), x1 = columnX(g.gutter(), width(), n, i + 1);
      p.setPen(QPen(divider(this), 1));
      p.drawLine(QPointF(x0, kTop), QPointF(x0, kTop + g.columnHeight()));
      for (int h = 0; h < 24; ++h) p.drawLine(QPointF(x0, kTop + h * g.hour()), QPointF(x1, kTop + h * g.hour()));
      for (const auto& b : g.timed(day)) {
        // The frame is relative to its day's column, hence the shift by x0 and kTop. The raw
        // height goes along because a very short block is drawn taller than its time, and the
        // choice of text goes by the time.
        const auto f = g.frame(day, b, x1 - x0);
        const QRectF r = f.rect.translated(x0, kTop);
        drawBlock(p, b, r, f.raw);
        hits_.push_back({r, b.item});
      }
      // There is a value on today's column alone. The line comes after the day's blocks and so
      // lies over them; its dot reaches 3.5 into the column to the left, which is already painted.
      if (auto y = g.nowY(day)) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(Qt::red));
        p.drawRect(QRectF(x0, kTop + *y, x1 - x0, 1.5));
        p.drawEllipse(QRectF(x0 - 3.5, kTop + *y - 3, 7, 7));
      }
    }
  }
  // The height h is that of the block's time and decides how much text it gets, while r is where
  // it is drawn. At 48 pixels an hour, 60 minutes give a title of up to two lines and the details,
  // 40 minutes (32) one line and the details, 30 minutes (24) the title alone.
  void drawBlock(QPainter& p, const TimeGrid::Placed& b, const QRectF& r, double h) {
    const QColor c = toColor(v_->actions_.color ? v_->actions_.color(b.item) : std::nullopt, this);
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    p.save();
    // Cuts the colour bar to the rounded corners and keeps long text inside the block. The clip
    // belongs to the outer save, so the last restore must be reached on each path.
    p.setClipPath(path);
    p.fillPath(path, faded(c, 0.18));
    p.fillRect(QRectF(r.x(), r.y(), 3, r.height()), c);
    const QRectF text = r.adjusted(3 + 4, 2, -4, -2);
    QFont title = captionFont(this, 0.85, QFont::DemiBold);
    p.setFont(title);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF tm(title);
    const int lines = h > 40 ? 2 : 1;
    double y = text.y();
    if (lines == 1) {
      p.drawText(QRectF(text.x(), y, text.width(), tm.height()), Qt::AlignLeft | Qt::AlignTop,
                 tm.elidedText(b.item.title(), Qt::ElideRight, text.width()));
      y += tm.height() + 1;
    } else {
      // Two lines wrapped at words; a word too wide for the block is cut on one line instead.
      const QString t = b.item.title();
      bool fits = true;
      // Word wrapping breaks between words only, so one word wider than the block would be cut off
      // without an ellipsis. A single such word is enough to choose the elided line.
      for (const QString& w : t.split(u' ', Qt::SkipEmptyParts)) fits = fits && tm.horizontalAdvance(w) <= text.width();
      if (!fits) {
        p.drawText(QRectF(text.x(), y, text.width(), tm.height()), Qt::AlignLeft | Qt::AlignTop,
                   tm.elidedText(t, Qt::ElideRight, text.width()));
        y += tm.height() + 1;
      } else {
        const QRectF box(text.x(), y, text.width(), 2 * tm.lineSpacing());
        // Measures how much of the two lines the title uses, so that the details sit right under a
        // title that needs just one. A title running to a third line is capped at the box below.
        const QRectF used = tm.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t);
        // setClipRect replaces the rounded clip while the title is drawn; the inner restore brings
        // it back for the details.
        p.save();
        p.setClipRect(box);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t);
        p.restore();
        y += std::min(used.height(), box.height()) + 1;
      }
    }
    if (h > 30) {
      QFont small = captionFont(this, 0.77);
      p.setFont(small);
      p.setPen(secondary(this));
      p.drawText(QRectF(text.x(), y, text.width(), QFontMetricsF(small).height()), Qt::AlignLeft | Qt::AlignTop,
                 QFontMetricsF(small).elidedText(v_->grid_->details(b.item), Qt::ElideRight, text.width()));
    }
    p.restore();
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Searched from the last painted to the first, so where blocks overlap the one on top gets the
    // click.
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
      if (it->first.contains(e->position()) && v_->actions_.open) return v_->actions_.open(it->second);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (!v_->grid_ || !v_->actions_.create) return;
    const TimeGrid& g = *v_->grid_;
    const int n = static_cast<int>(g.days().size());
    const double x = e->position().x(), y = e->position().y() - kTop;
    // The gutter, the space above the first hour line and anything past the last hour belong to no
    // slot.
    if (x < g.gutter() || y < 0 || y >= g.columnHeight()) return;
    // Divides by the column width: with a gutter of 52, a width of 752 and 7 days a column is 100
    // wide, and x = 260 gives column 2. The minimum keeps a position at the very right edge in the
    // last column.
    const int i = std::min(n - 1, static_cast<int>((x - g.gutter()) / ((width() - g.gutter()) / n)));
    // The press has already opened an event under the pointer; creating another one there would
    // answer one gesture twice.
    for (const auto& h : hits_) {
      if (h.first.contains(e->position())) return;
    }
    // y has lost kTop by now and counts from midnight's line, as slotAt takes it. Without a slot
    // nothing is created.
    if (auto at = g.slotAt(g.days()[i], y)) v_->actions_.create(*at);
  }

 private:
  TimeGridView* v_;
  std::vector<std::pair<QRectF, EventItem>> hits_;
};

TimeGridView::TimeGridView(GridActions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  header_ = new TimeGridHeader(this);
  strip_ = new TimeGridStrip(this);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet("color: rgba(0,0,0,40)");
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  // The body takes the viewport's width, so the columns follow the window, while its minimum
  // height from setGrid makes the area scroll.
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new TimeGridBody(this);
  scroll_->setWidget(body_);
  v->addWidget(header_);
  v->addWidget(strip_);
  v->addWidget(line);
  v->addWidget(scroll_, 1);
  // Stays hidden until setGrid knows whether the days have strip items.
  strip_->hide();
  // The now line and today's marking move with the clock.
  auto* tick = new QTimer(this);
  // Once a minute, in milliseconds. The strip is left out because nothing in it depends on the
  // current time.
  tick->setInterval(60'000);
  connect(tick, &QTimer::timeout, this, [this] {
    header_->update();
    body_->update();
  });
  tick->start();
}

// The grid has to be stored first: the strip's chip count and the scroll position are read back
// from grid_.
void TimeGridView::setGrid(TimeGrid grid) {
  grid_ = std::move(grid);
  strip_->setVisible(grid_->hasStrip());
  auto* s = static_cast<TimeGridStrip*>(strip_);
  strip_->setFixedHeight(s->height(s->chipCount()));
  body_->setMinimumHeight(static_cast<int>(TimeGridBody::kTop + grid_->columnHeight() + 1));
  header_->update();
  strip_->update();
  body_->update();
  if (!scrolled_) scrollToEarliest();
}

// Does nothing before the first setGrid and leaves scrolled_ unset, so that setGrid still scrolls.
// For a first hour of 7 at 48 pixels the target is 6 + 336 - 6 = 336, where the label of that hour
// begins.
void TimeGridView::scrollToEarliest() {
  if (!grid_) return;
  scrolled_ = true;
  const int y = static_cast<int>(TimeGridBody::kTop + grid_->firstScrollHour() * grid_->hour() - 6);
  // The area learns its range once laid out.
  body_->adjustSize();
  // A scroll bar clamps its value to its range, which may still be the old one here, so the range
  // is set by hand before the value.
  scroll_->verticalScrollBar()->setRange(0, std::max(0, body_->minimumHeight() - scroll_->viewport()->height()));
  scroll_->verticalScrollBar()->setValue(y);
  // Set once more from the event loop, when the layout has had its turn and may have changed the
  // range. With this as the context, the call is dropped if the view is destroyed first.
  QMetaObject::invokeMethod(this, [this, y] { scroll_->verticalScrollBar()->setValue(y); }, Qt::QueuedConnection);
}

MonthGridView::MonthGridView(GridActions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {}

void MonthGridView::setGrid(MonthGrid grid) {
  grid_ = std::move(grid);
  update();
}

// Draws the weekday line and then, cell by cell, the background, the lines, the day number and the
// chips. The hits of a cell are added in that same order, the number before its chips.
void MonthGridView::paintEvent(QPaintEvent*) {
  hits_.clear();
  if (!grid_) return;
  const MonthGrid& g = *grid_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont caption = captionFont(this);
  const QFontMetricsF cm(caption);
  const double headH = cm.height() + 8;
  const double w = width() / 7.0;
  p.setFont(caption);
  p.setPen(secondary(this));
  for (int c = 0; c < 7; ++c) p.drawText(QRectF(c * w, 0, w, headH), Qt::AlignCenter, g.weekday(c));
  p.setPen(QPen(divider(this), 1));
  p.drawLine(QPointF(0, headH), QPointF(width(), headH));
  const int rows = g.rows();
  const double rowH = (height() - headH) / rows;
  const QColor text = palette().color(QPalette::WindowText);
  const QColor accent = palette().color(QPalette::Highlight);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 7; ++c) {
      const MonthGrid::Cell cell = g.cell(r * 7 + c);
      if (!cell.day.isValid()) continue;
      const QRectF box(c * w, headH + r * rowH, w, rowH);
      if (!cell.inMonth) p.fillRect(box, faded(text, 0.03));
      p.setPen(QPen(divider(this), 1));
      if (c > 0) p.drawLine(box.topLeft(), box.bottomLeft());
      p.drawLine(box.bottomLeft(), box.bottomRight());
      p.save();
      // Fades the number and chips of the neighbouring months. Set after the cell's lines and
      // inside the save, so the lines keep the same strength everywhere.
      p.setOpacity(cell.inMonth ? 1.0 : 0.6);
      const QRectF inner = box.adjusted(4, 4, -4, -4);
      QFont num = captionFont(this, 0.93, cell.isToday ? QFont::Bold : QFont::Normal);
      const QFontMetricsF nm(num);
      const QString n = g.dayNumber(cell.day);
      const double nw = nm.horizontalAdvance(n) + 10;
      const QRectF nr(inner.right() - nw, inner.top(), nw, nm.height());
      if (cell.isToday) capsule(p, nr, accent);
      p.setFont(num);
      p.setPen(cell.isToday ? QColor(Qt::white) : cell.inMonth ? text : secondary(this));
      p.drawText(nr, Qt::AlignCenter, n);
      // A hit without an item stands for the day itself; the press handler then calls show, not
      // open.
      hits_.push_back({nr, std::nullopt, cell.day});
      const int fit = MonthGrid::fit(box.height());
      // When not everything fits, one of the lines goes to the "more" text: 5 items in 3 lines
      // show 2 chips and "3 more".
      const auto chips = MonthGrid::chips(static_cast<int>(cell.items.size()), fit);
      double y = nr.bottom() + 1;
      p.setFont(caption);
      for (int i = 0; i < chips.shown; ++i) {
        const EventItem& e = cell.items[i];
        const QRectF cr(inner.left(), y, inner.width(), 16);
        const QColor col = toColor(actions_.color ? actions_.color(e) : std::nullopt, this);
        if (e.occurrence.allDay) {
          p.setPen(Qt::NoPen);
          p.setBrush(faded(col, 0.25));
          p.drawRoundedRect(cr, 3, 3);
          p.setPen(text);
          const QRectF t = cr.adjusted(3, 0, -3, 0);
          p.drawText(t, Qt::AlignVCenter | Qt::AlignLeft, cm.elidedText(e.title(), Qt::ElideRight, t.width()));
        } else {
          p.setPen(Qt::NoPen);
          p.setBrush(col);
          p.drawEllipse(QRectF(cr.left(), cr.center().y() - 3, 6, 6));
          const QString time = g.startTime(e);
          const double tw = cm.horizontalAdvance(time);
          // The 10 taken off the room hold the 6-wide dot and a gap of 4. The title is served
          // first: with a room of 134, a title of 80, a time of 50 and a gap of 4 both fit, and
          // with 133 the time is left out.
          const auto line = MonthGrid::timedLine(cr.width() - 10, cm.horizontalAdvance(e.title()) + 1, tw, 4);
          if (line.time) {
            p.setPen(secondary(this));
            p.drawText(QRectF(cr.right() - tw, cr.top(), tw + 1, cr.height()), Qt::AlignVCenter | Qt::AlignRight, time);
          }
          p.setPen(text);
          const QRectF t(cr.left() + 10, cr.top(), line.title, cr.height());
          p.drawText(t, Qt::AlignVCenter | Qt::AlignLeft, cm.elidedText(e.title(), Qt::ElideRight, t.width()));
        }
        hits_.push_back({cr, e, cell.day});
        y += 17;
      }
      if (chips.more > 0) {
        const QRectF mr(inner.left(), y, inner.width(), 16);
        p.setPen(secondary(this));
        p.drawText(mr, Qt::AlignVCenter | Qt::AlignLeft, MonthGrid::moreText(chips.more));
        // Only the width of the text is clickable, not the rest of the line.
        hits_.push_back({QRectF(mr.left(), mr.top(), cm.horizontalAdvance(MonthGrid::moreText(chips.more)), 16),
                         std::nullopt, cell.day});
      }
      p.restore();
    }
  }
}

// The first hit under the pointer ends the search, even if its callback is unset. A click on the
// empty part of a cell does nothing.
void MonthGridView::mousePressEvent(QMouseEvent* e) {
  for (const auto& h : hits_) {
    if (!h.rect.contains(e->position())) continue;
    if (h.item) {
      if (actions_.open) actions_.open(*h.item);
    } else if (actions_.show) {
      actions_.show(h.day);
    }
    return;
  }
}

// The twelve mini-months in as many columns as fit.
class YearGridContent : public QWidget {
 public:
  explicit YearGridContent(YearGridView* v) : QWidget(v), v_(v) {}
  static constexpr double kCell = 22, kCellH = 20, kGap = 2;
  double monthWidth() const { return 7 * kCell + 6 * kGap; }
  // Seven rows: the weekday letters and six weeks, with six gaps between them. The space for six
  // weeks is kept for each month, so the rows of months line up.
  double monthHeight() const { return QFontMetricsF(headline()).height() + 4 + 7 * kCellH + 6 * kGap; }
  QFont headline() const { return captionFont(this, 1.0, QFont::Bold); }
  int heightFor(double width) const {
    const int cols = YearGrid::columns(width);
    // Rounds up: 4 columns give 15 / 4 = 3 rows, and 5 columns give 16 / 5 = 3 with the last one
    // partly filled.
    const int rows = (12 + cols - 1) / cols;
    // The 40 is the margin of 20 above and below, and 24 separates the rows. paintEvent places the
    // months with the same numbers, so both have to change together.
    return static_cast<int>(40 + rows * monthHeight() + (rows - 1) * 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    hits_.clear();
    if (!v_->grid_) return;
    const YearGrid& g = *v_->grid_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int cols = YearGrid::columns(width());
    // The width left after the margins and the gaps, shared out: 1000 with 4 columns gives (1000 -
    // 40 - 72) / 4 = 222, and a month 166 wide then starts 28 into its column.
    const double colW = (width() - 40 - (cols - 1) * 24.0) / cols;
    const QColor text = palette().color(QPalette::WindowText), accent = palette().color(QPalette::Highlight);
    for (int i = 0; i < 12; ++i) {
      const int r = i / cols, c = i % cols;
      const double x = 20 + c * (colW + 24) + (colW - std::max(monthWidth(), 0.0)) / 2;
      const double y = 20 + r * (monthHeight() + 24);
      p.setFont(headline());
      p.setPen(g.isCurrentMonth(i) ? accent : text);
      const double th = QFontMetricsF(headline()).height();
      p.drawText(QRectF(x, y, monthWidth(), th), Qt::AlignLeft | Qt::AlignVCenter, g.monthName(i));
      const auto days = g.monthDays(i);
      double gy = y + th + 4;
      p.setFont(captionFont(this, 0.77));
      p.setPen(secondary(this));
      // The letters come from the month's own first seven days, so they follow whichever weekday
      // begins the week.
      for (int k = 0; k < 7 && k < days.size(); ++k) {
        p.drawText(QRectF(x + k * (kCell + kGap), gy, kCell, kCellH), Qt::AlignCenter, g.narrowWeekday(days[k]));
      }
      gy += kCellH + kGap;
      for (int k = 0; k < days.size(); ++k) {
        const QDateTime& d = days[k];
        // Days of the neighbouring months are not drawn but still count in k, which puts the 1st
        // under its weekday.
        if (!g.inMonth(i, d)) continue;
        const QRectF cell(x + (k % 7) * (kCell + kGap), gy + (k / 7) * (kCellH + kGap), kCell, kCellH);
        const bool today = g.context().isToday(d);
        const double side = std::min(cell.width(), cell.height());
        const QRectF circle(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
        p.setPen(Qt::NoPen);
        // Today's full circle takes precedence over the pale one of a busy day.
        if (today) {
          p.setBrush(accent);
          p.drawEllipse(circle);
        } else if (g.isBusy(d)) {
          p.setBrush(faded(accent, 0.18));
          p.drawEllipse(circle);
        }
        QFont f = captionFont(this, 0.85, today ? QFont::Bold : QFont::Normal);
        p.setFont(f);
        p.setPen(today ? QColor(Qt::white) : text);
        p.drawText(cell, Qt::AlignCenter, g.dayNumber(d));
        hits_.push_back({cell, d});
      }
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    for (const auto& h : hits_) {
      if (h.first.contains(e->position()) && v_->actions_.show) return v_->actions_.show(h.second);
    }
  }

 private:
  YearGridView* v_;
  std::vector<std::pair<QRectF, QDateTime>> hits_;
};

YearGridView::YearGridView(GridActions actions, QWidget* parent) : QScrollArea(parent), actions_(std::move(actions)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With the vertical bar permanently shown, the viewport's width does not depend on the content's
  // height, so computing that height from the width cannot go round in circles.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new YearGridContent(this);
  setWidget(content_);
}

void YearGridView::setGrid(YearGrid grid) {
  grid_ = std::move(grid);
  // Measured against the viewport, which leaves out the scroll bar, because that is the width the
  // content is given.
  content_->setMinimumHeight(static_cast<YearGridContent*>(content_)->heightFor(viewport()->width()));
  content_->update();
}

// A new width can change the number of columns and with it the rows, so the height is worked out
// again after the base class has resized the viewport.
void YearGridView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  content_->setMinimumHeight(static_cast<YearGridContent*>(content_)->heightFor(viewport()->width()));
}

}  // namespace ambervale::calendar
