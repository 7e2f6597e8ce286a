// The calendar list as the app shows it and the stored times of a series.
#include "archive/contacts/vcard_json.h"
#include "archive/db.h"
#include "archive/store_impl.h"

namespace ambervale::archive {

namespace jf = jsonfield;

// Copies the texts out under the lock and decodes them after it is released, so parsing does not
// hold up other users of the store. A calendar that does not decode, or has a field of the wrong
// type, is left out of the list instead of failing it.
Result<std::vector<CalendarInfo>> StoreImpl::CalendarInfos() {
  std::vector<std::string> texts;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, "SELECT json FROM calendars ORDER BY name COLLATE NOCASE");
    if (!st) return std::unexpected(st.error());
    if (auto walked = st->rows([&] {
      texts.push_back(st->text(0));
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  std::vector<CalendarInfo> out;
  for (const auto& text : texts) {
    auto cal = Calendar::Decode(text);
    jf::Json root;
    if (!cal || !jf::parseObject(text, root)) continue;
    CalendarInfo info{.id = cal->ID, .name = cal->Name(), .timeZone = cal->TimeZone};
    std::string role;
    if (!jf::str(root, "backgroundColor", info.color) || !jf::str(root, "accessRole", role)) continue;
    // Any other role, such as "reader", counts as read-only.
    info.writable = role == "owner" || role == "writer";
    out.push_back(std::move(info));
  }
  return out;
}

// Failures are reported in res.err, not through a Result, so callers must look at err before the
// times.
archive::SeriesTimes StoreImpl::SeriesTimes(std::string_view calendarID, std::string_view eventID) {
  archive::SeriesTimes res;
  std::string text;
  {
    auto l = lock();
    if (!l) {
      res.err = l.error();
      return res;
    }
    auto st = db::Stmt::Prepare(db_, "SELECT json FROM events WHERE calendar_id = ? AND id = ?");
    if (!st) {
      res.err = st.error();
      return res;
    }
    st->bindAll(calendarID, eventID);
    auto row = st->step();
    if (!row) {
      res.err = row.error();
      return res;
    }
    // A step that succeeds but yields no row means the event is not stored, which is kept apart
    // from a database error.
    if (!*row) {
      res.err = Errorf("no event {} in calendar {}", eventID, calendarID);
      return res;
    }
    text = st->text(0);
  }
  auto ev = Event::Decode(text);
  if (!ev) {
    res.err = ev.error();
    return res;
  }
  if (!ev->start || !ev->end) {
    res.err = Errorf("event {} has no times", eventID);
    return res;
  }
  // The calendar's own zone is not read here; both ends are resolved with the machine's zone as
  // the second argument.
  Zone local = Zone::Local();
  auto start = at(*ev->start, local);
  if (!start) {
    res.err = start.error();
    return res;
  }
  res.recurrence = ev->recurrence;
  res.start = start->t;
  res.allDay = start->allDay;
  res.zone = start->zone.name();
  // When the end fails, recurrence, start, allDay and zone are already filled in beside the error.
  auto end = at(*ev->end, local);
  if (!end) {
    res.err = end.error();
    return res;
  }
  res.end = end->t;
  return res;
}

}  // namespace ambervale::archive
