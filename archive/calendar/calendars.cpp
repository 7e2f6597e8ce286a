// Calendars, their events and the iCalendar file of each calendar.
#include <algorithm>

#include "archive/db.h"
#include "archive/store_impl.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

// The path depends on the whole map: names must hold the calendars that share the folder, or a
// clash goes unseen. If "a" and "b" are both called Work and SafeName leaves these texts alone,
// "a" gets "Work.ics" and "b" gets "Work (b).ics". Names are compared after SafeName, since
// different names can give one file name.
fs::path CalendarFile(std::string_view id, std::string_view name,
                      const std::map<std::string, std::string>& names) {
  std::string safe = SafeName(name);
  // Only the smallest id among the calendars sharing a safe name keeps it plain.
  bool plain = true;
  for (const auto& [otherID, otherName] : names) {
    if (otherID < id && SafeName(otherName) == safe) {
      plain = false;
      break;
    }
  }
  std::string file = safe;
  if (!plain) {
    std::string sid = SafeName(id);
    size_t end = 0;
    // Takes up to eight characters of the id, not bytes. In UTF-8 a following byte has the form
    // 10xxxxxx and stays with its first byte, so "é" (C3 A9) counts once and is not cut in half.
    for (int chars = 0; end < sid.size() && chars < 8; ++chars) {
      ++end;
      while (end < sid.size() && (static_cast<unsigned char>(sid[end]) & 0xC0) == 0x80) ++end;
    }
    file += " (" + sid.substr(0, end) + ")";
  }
  return fs::path("calendars") / (file + ".ics");
}

namespace {

// Id to stored name for each calendar. It takes no lock itself; its callers hold the store's lock.
Result<std::map<std::string, std::string>> storedNames(sqlite3* db) {
  auto st = db::Stmt::Prepare(db, "SELECT id, name FROM calendars");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string> names;
  if (auto walked = st->rows([&] {
    names[st->text(0)] = st->text(1);
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return names;
}

// The event JSON of one calendar. order is put into the statement as it stands, so it must be a
// clause with its leading blank, such as " ORDER BY start, id", or empty when the order doesn't
// matter. The caller holds the lock.
Result<std::vector<std::string>> eventTexts(sqlite3* db, std::string_view calendarID,
                                            std::string_view order) {
  auto st = db::Stmt::Prepare(db, "SELECT json FROM events WHERE calendar_id = ?" + std::string(order));
  if (!st) return std::unexpected(st.error());
  st->bind(1, calendarID);
  return st->texts();
}

}  // namespace

Result<std::vector<std::string>> StoreImpl::SetCalendars(const std::vector<std::string>& entries) {
  std::vector<std::string> removed;
  std::vector<fs::path> stale;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    // The names as they were before the pass. They serve twice: to find the calendars missing from
    // the list, and to work out where each file was written.
    auto old = storedNames(db_);
    if (!old) return std::unexpected(old.error());
    auto tx = db::Tx::Begin(db_);
    if (!tx) return std::unexpected(tx.error());

    std::map<std::string, std::string> names;  // the calendars after this pass
    std::set<std::string> seen;
    bool unreadable = false;
    auto upsert = db::Stmt::Prepare(db_,
                                    "INSERT INTO calendars (id, name, json) VALUES (?, ?, ?) "
                                    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                    "json = excluded.json");
    if (!upsert) return std::unexpected(upsert.error());
    for (const auto& text : entries) {
      auto cal = Calendar::Decode(text);
      // An entry without an id counts as unreadable too, because it can't be matched with a stored
      // calendar.
      if (!cal || cal->ID.empty()) {
        unreadable = true;
        continue;
      }
      seen.insert(cal->ID);
      names[cal->ID] = cal->Name();
      // The statement is used again for each entry; SQLite refuses new values on one that has run
      // and was not reset.
      upsert->reset();
      upsert->bindAll(cal->ID, cal->Name(), text);
      if (auto r = upsert->run(); !r) return std::unexpected(r.error());
    }
    // One entry that cannot be read names no calendar to keep; removing on such a list could
    // drop a calendar that is still there with all its events.
    for (const auto& [id, name] : *old) {
      if (seen.contains(id)) continue;
      // The calendar stays stored, so its name must be in the new map as well, or the paths below
      // would be worked out without it.
      if (unreadable) {
        names[id] = name;
        continue;
      }
      // The events go together with their calendar in the one transaction, so no commit can leave
      // events whose calendar is gone.
      for (const char* sql : {"DELETE FROM events WHERE calendar_id = ?", "DELETE FROM calendars WHERE id = ?"}) {
        auto st = db::Stmt::Prepare(db_, sql);
        if (!st) return std::unexpected(st.error());
        st->bind(1, id);
        if (auto r = st->run(); !r) return std::unexpected(r.error());
      }
      removed.push_back(id);
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    // A file whose calendar now has another path (renamed, gone, or shifted by a clash of
    // names) is stale; the sync writes the missing files afresh.
    for (const auto& [id, name] : *old) {
      // The namespace is spelled out because the method of the same name would hide the free
      // function.
      fs::path before = archive::CalendarFile(id, name, *old);
      auto now = names.find(id);
      // Say "a" and "b" are both called Work and the list now holds only "b". Its path changes
      // from "Work (b).ics" to "Work.ics", so both old files are stale. "Work.ics" has to go
      // although "b" now owns that path, because it holds the events of "a".
      if (now == names.end() || archive::CalendarFile(id, now->second, names) != before) {
        stale.push_back(dir_ / before);
      }
    }
  }
  // The list is filled only after the commit, so no file is removed for a change that did not take
  // hold. Errors are passed over: the database is already right.
  for (const auto& p : stale) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  return removed;
}

Result<std::vector<Calendar>> StoreImpl::Calendars() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT json FROM calendars ORDER BY name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  std::vector<Calendar> out;
  // A row whose JSON can't be decoded is left out and does not fail the call.
  if (auto walked = st->rows([&] {
    if (auto cal = Calendar::Decode(st->text(0))) out.push_back(std::move(*cal));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<void> StoreImpl::SaveEvent(std::string_view calendarID, std::string_view event) {
  // Decoded before the lock is taken, so a text that is no event ends here without touching the
  // database.
  auto ev = Event::Decode(event);
  if (!ev) return std::unexpected(ev.error());
  // Joins the timed and the all-day form of the start, so an event with only one of them is stored
  // with that one. Without a start the column is "", which sorts first.
  std::string start = ev->start ? ev->start->dateTime + ev->start->date : "";
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(
      db_,
      "INSERT INTO events (calendar_id, id, json, summary, start, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(calendar_id, id) DO UPDATE SET json = excluded.json, "
      "summary = excluded.summary, start = excluded.start, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  st->bindAll(calendarID, ev->id, event, ev->summary, start, now());
  return st->run();
}

Result<void> StoreImpl::DeleteEvent(std::string_view calendarID, std::string_view eventID) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "DELETE FROM events WHERE calendar_id = ? AND id = ?");
  if (!st) return std::unexpected(st.error());
  st->bindAll(calendarID, eventID);
  return st->run();
}

Result<int> StoreImpl::DeleteEventsExcept(std::string_view calendarID, const std::set<std::string>& keep) {
  // The ids are collected first and the lock is given back at the end of the block, since
  // DeleteEvent takes it for itself.
  std::vector<std::string> ids;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, "SELECT id FROM events WHERE calendar_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, calendarID);
    // On a failed step only the ids read so far are deleted.
    (void)st->rows([&] { ids.push_back(st->text(0)); });
  }
  int n = 0;
  for (const auto& id : ids) {
    if (keep.contains(id)) continue;
    // Each delete stands alone: when one fails, those before it remain done and the count is lost.
    if (auto d = DeleteEvent(calendarID, id); !d) return std::unexpected(d.error());
    ++n;
  }
  return n;
}

Result<fs::path> StoreImpl::CalendarFile(const Calendar& cal) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  // The given calendar is then put into the map under its current name, so the path is right even
  // if it is not stored yet or was renamed since.
  auto names = storedNames(db_);
  if (!names) return std::unexpected(names.error());
  (*names)[cal.ID] = cal.Name();
  return archive::CalendarFile(cal.ID, cal.Name(), *names);
}

// Reads under the lock, then builds and writes the file without it. The path is worked out here
// and not through the CalendarFile method, so that names and events come from the same hold of the
// lock.
Result<int> StoreImpl::WriteICS(const Calendar& cal) {
  fs::path rel;
  std::vector<std::string> texts;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto names = storedNames(db_);
    if (!names) return std::unexpected(names.error());
    (*names)[cal.ID] = cal.Name();
    rel = archive::CalendarFile(cal.ID, cal.Name(), *names);
    // A fixed order, with the id deciding between equal starts, keeps the events in the same
    // sequence from one writing to the next.
    auto ev = eventTexts(db_, cal.ID, " ORDER BY start, id");
    if (!ev) return std::unexpected(ev.error());
    texts = std::move(*ev);
  }
  // One time for the whole file, so its events don't differ by the moment each was written.
  Time stamp = clock_.now();
  std::string out;
  writeCalendarHeader(out, cal);
  int n = 0;
  for (const auto& text : texts) {
    auto ev = Event::Decode(text);
    // Events that can't be read or don't belong in the file are passed over and not counted, so
    // the result can be smaller than the number of stored events.
    if (!ev || !writtenToFile(*ev)) continue;
    writeEvent(out, *ev, cal, stamp);
    ++n;
  }
  writeCalendarFooter(out);
  if (auto r = MakeDirsIn(dir_, (dir_ / rel).parent_path(), 0755); !r) return std::unexpected(r.error());
  if (auto w = writeFile(dir_ / rel, out); !w) return std::unexpected(w.error());
  return n;
}

Result<std::vector<Occurrence>> StoreImpl::Occurrences(Time from, Time to,
                                                   const std::set<std::string>& calendars,
                                                   const std::function<void(const std::string&)>& note) {
  // Calendars takes and releases the lock itself. The loop then takes it anew for each calendar,
  // so a change made in between can show in the later ones.
  auto cals = Calendars();
  if (!cals) return std::unexpected(cals.error());
  std::vector<Occurrence> out;
  for (const auto& cal : *cals) {
    if (!calendars.empty() && !calendars.contains(cal.ID)) continue;
    std::vector<std::string> texts;
    {
      auto l = lock();
      if (!l) return std::unexpected(l.error());
      // No order is asked for, because the occurrences are sorted once at the end, across all
      // calendars.
      auto ev = eventTexts(db_, cal.ID, "");
      if (!ev) return std::unexpected(ev.error());
      texts = std::move(*ev);
    }
    // The expansion runs without the lock: the connection is free meanwhile.
    auto list = calendarOccurrences(from, to, cal, texts, note);
    std::move(list.begin(), list.end(), std::back_inserter(out));
  }
  sortOccurrences(out);
  return out;
}

}  // namespace ambervale::archive
