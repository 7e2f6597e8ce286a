// The calendar grids as painted widgets: the day and week time grid, the month grid and the year
// grid. Each renders the layout of its model value and reports clicks through its actions.
#pragma once

#include <functional>
#include <optional>

#include <QScrollArea>
#include <QWidget>

#include "ambervale/calendar/month_grid.h"
#include "ambervale/calendar/time_grid.h"

namespace ambervale::calendar {

// How a view colours an item: its calendar's colour, or the accent colour.
using ColorOf = std::function<std::optional<Rgb>(const EventItem&)>;
QColor toColor(const std::optional<Rgb>& c, const QWidget* w);
QFont captionFont(const QWidget* w, double scale = 0.85, QFont::Weight weight = QFont::Normal);

struct GridActions {
  ColorOf color;
  std::function<void(const EventItem&)> open;
  std::function<void(const QDateTime&)> create;  // time grid
  std::function<void(const QDateTime&)> show;    // month and year grids
};

class TimeGridView : public QWidget {
  Q_OBJECT
 public:
  explicit TimeGridView(GridActions actions, QWidget* parent = nullptr);
  // Redraws with new values; only the first call scrolls (to the hour before the earliest).
  void setGrid(TimeGrid grid);
  // Puts the hour before the earliest block at the top.
  void scrollToEarliest();
  const std::optional<TimeGrid>& grid() const { return grid_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* strip() const { return strip_; }

 private:
  friend class TimeGridHeader;
  friend class TimeGridStrip;
  friend class TimeGridBody;
  GridActions actions_;
  std::optional<TimeGrid> grid_;
  QWidget* header_;
  QWidget* strip_;
  QWidget* body_;
  QScrollArea* scroll_;
  bool scrolled_ = false;
};

class MonthGridView : public QWidget {
  Q_OBJECT
 public:
  explicit MonthGridView(GridActions actions, QWidget* parent = nullptr);
  void setGrid(MonthGrid grid);
  const std::optional<MonthGrid>& grid() const { return grid_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  struct Hit {
    QRectF rect;
    std::optional<EventItem> item;  // none: a day number or caption
    QDateTime day;
  };
  GridActions actions_;
  std::optional<MonthGrid> grid_;
  std::vector<Hit> hits_;
};

class YearGridView : public QScrollArea {
  Q_OBJECT
 public:
  explicit YearGridView(GridActions actions, QWidget* parent = nullptr);
  void setGrid(YearGrid grid);
  const std::optional<YearGrid>& grid() const { return grid_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class YearGridContent;
  GridActions actions_;
  std::optional<YearGrid> grid_;
  QWidget* content_;
};

}  // namespace ambervale::calendar
