/*
 * Sorts events into strip and timed blocks with one test, isStripItem(), so none is in both. For a
 * day, timed() clips the blocks, orders them and gives them lanes; frame() then turns each into a
 * rectangle through y(), which nowY() uses too. Nothing is cached: every call works from the
 * events again, and earliest() runs timed() for each day.
 */
#include "ambervale/calendar/time_grid.h"

#include <algorithm>
#include <cmath>

#include "ambervale/common/format.h"

namespace ambervale::calendar {

TimeGrid::TimeGrid(CalendarContext ctx, QList<QDateTime> days, std::vector<EventItem> events, double hour,
                   double gutter)
    : ctx_(std::move(ctx)), days_(std::move(days)), events_(std::move(events)), hour_(hour), gutter_(gutter) {}

bool TimeGrid::isStripItem(const EventItem& e) {
  // 86,400,000 ms is 24 hours: an event of exactly that length goes to the strip even when it is
  // not marked all-day.
  return e.occurrence.allDay || e.occurrence.end - e.occurrence.start >= 86'400'000;
}

bool TimeGrid::hasStrip() const {
  return std::any_of(events_.begin(), events_.end(), isStripItem);
}

std::vector<EventItem> TimeGrid::stripItems(const QDateTime& day) const {
  const QDateTime dayEnd = ctx_.addDays(day, 1);
  std::vector<EventItem> out;
  for (const auto& e : events_) {
    // Both comparisons are strict, so an event ending at midnight is not shown on the day that
    // begins then.
    if (isStripItem(e) && e.start(ctx_) < dayEnd && e.end(ctx_) > day) out.push_back(e);
  }
  return out;
}

std::vector<TimeGrid::Placed> TimeGrid::timed(const QDateTime& day) const {
  const QDateTime dayEnd = ctx_.addDays(day, 1);
  std::vector<Placed> out;
  for (const auto& e : events_) {
    if (isStripItem(e) || !(e.start() < dayEnd && e.end() > day)) continue;
    const QDateTime s = e.start();
    const QDateTime least = s.addSecs(900);
    // 09:00 to 09:05 is laid out until 09:15, so short events that follow closely get separate
    // lanes. The day's end still cuts this off.
    const QDateTime candidate = least >= e.end() ? least : e.end();
    out.push_back({e, day >= s ? day : s, dayEnd < candidate ? dayEnd : candidate, 0, 1});
  }
  std::stable_sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
  QDateTime clusterEnd;  // the distant past
  std::vector<size_t> cluster;
  std::vector<QDateTime> laneEnds;
  const auto close = [&] {
    for (size_t i : cluster) out[i].lanes = static_cast<int>(laneEnds.size());
    cluster.clear();
    laneEnds.clear();
  };
  for (size_t i = 0; i < out.size(); ++i) {
    Placed& p = out[i];
    if (clusterEnd.isValid() && p.start >= clusterEnd) close();
    // Takes the first lane that is free by p.start. With 9:00–10:00, 9:30–11:00 and 10:00–10:30,
    // the third reuses lane 0, and all three get lanes = 2 when the cluster closes at 11:00.
    size_t k = 0;
    while (k < laneEnds.size() && !(laneEnds[k] <= p.start)) ++k;
    p.lane = static_cast<int>(k);
    if (k < laneEnds.size()) laneEnds[k] = p.end;
    else laneEnds.push_back(p.end);
    cluster.push_back(i);
    if (!clusterEnd.isValid() || p.end >= clusterEnd) clusterEnd = p.end;
  }
  // The last cluster has no later block to close it.
  close();
  return out;
}

int TimeGrid::earliest() const {
  // Starting from 8 caps the result; a block continued from the day before begins at midnight and
  // gives 0.
  int best = 8;
  for (const auto& day : days_) {
    for (const auto& p : timed(day)) best = std::min(best, ctx_.local(p.start).time().hour());
  }
  return best;
}

double TimeGrid::y(const QDateTime& day, const QDateTime& t) const {
  return ctx_.wallSeconds(ctx_.date(day), t) / 3600.0 * hour_;
}

TimeGrid::Frame TimeGrid::frame(const QDateTime& day, const Placed& p, double width) const {
  const double usable = width - 4;
  // For width 100 and two lanes, each lane is 48 wide; lane 1 starts at 50 and its block is 46
  // wide, leaving a gap.
  const double lane = usable / p.lanes;
  const double top = y(day, p.start), bottom = y(day, p.end);
  return {QRectF(p.lane * lane + 2, top, lane - 2, std::max(14.0, bottom - top - 1)), bottom - top};
}

std::optional<double> TimeGrid::nowY(const QDateTime& day) const {
  if (!ctx_.isToday(day)) return std::nullopt;
  return y(day, ctx_.current());
}

std::optional<QDateTime> TimeGrid::slotAt(const QDateTime& day, double at) const {
  const auto minutes = static_cast<qint64>(at / hour_ * 60);
  // Integer division rounds down to the half hour: 125 minutes gives 120, or 2:00.
  const qint64 slot = minutes / 30 * 30;
  if (slot < 0 || slot >= 24 * 60) return std::nullopt;
  return ctx_.dateBySetting(ctx_.date(day), static_cast<int>(slot / 60), static_cast<int>(slot % 60), 0);
}

QString TimeGrid::hourLabel(int n) const {
  if (days_.isEmpty()) return {};
  const auto at = ctx_.dateBySetting(ctx_.date(days_.front()), n, 0, 0);
  if (!at) return {};
  return common::styledDate(*at, common::DateStyle::omitted, common::TimeStyle::shortened, ctx_.locale, ctx_.zone);
}

QString TimeGrid::details(const EventItem& e) const {
  QString s = common::styledDate(e.start(), common::DateStyle::omitted, common::TimeStyle::shortened, ctx_.locale,
                                 ctx_.zone);
  if (!e.occurrence.location.isEmpty()) s += QStringLiteral(" \u00b7 ") + e.occurrence.location;
  return s;
}

QString TimeGrid::weekday(const QDateTime& day) const { return common::skeletonDate(day, "EEE", ctx_.locale, ctx_.zone); }
QString TimeGrid::dayNumber(const QDateTime& day) const { return common::skeletonDate(day, "d", ctx_.locale, ctx_.zone); }

}  // namespace ambervale::calendar
