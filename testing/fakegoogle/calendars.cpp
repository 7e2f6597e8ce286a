/*
 * Answers Calendar requests from memory, so a syncing client can run against it. serve takes mu_
 * and picks a handler by path and method; the handlers and addLocked rely on that lock and must
 * not take it again, while the public setters take it themselves. A change to an event stamps it
 * with the next seq_, which serves both as its etag and as the position a sync token records. A
 * listing with a token returns the events stamped after it, so cancelled events have to stay
 * stored.
 */
#include "testing/fakegoogle/calendars.h"

namespace ambervale::fakegoogle {

namespace {
using json = nlohmann::ordered_json;
}  // namespace

Calendars::Calendars(std::string email) {
  addCalendar(email, {{"kind", "calendar#calendarListEntry"}, {"summary", email},
                      {"timeZone", "Europe/London"}, {"accessRole", "owner"}, {"primary", true}});
}

void Calendars::addCalendar(const std::string& id, json entry) {
  std::lock_guard lock(mu_);
  json e;
  e["id"] = id;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() != "id") e[it.key()] = it.value();
  }
  // This check must come before calendars_[id], which creates the calendar. A replaced calendar
  // keeps its place in the order and its events, as just the entry is assigned.
  if (!calendars_.contains(id)) calendarOrder_.push_back(id);
  calendars_[id].entry = std::move(e);
}

bool Calendars::removeCalendar(const std::string& id) {
  std::lock_guard lock(mu_);
  if (calendars_.erase(id) == 0) return false;
  // Both containers must hold the same ids: list looks ordered ids up with at(), which throws on a
  // missing one.
  std::erase(calendarOrder_, id);
  return true;
}

std::string Calendars::addLocked(Calendar& c, json event) {
  std::string id = event.contains("id") && event["id"].is_string() ? event["id"].get<std::string>()
                                                                  : "";
  // An id already in use, even by a cancelled event, is swapped for a generated one instead of
  // overwriting that event. The first generated id is "ev1".
  if (id.empty() || c.events.contains(id)) id = "ev" + std::to_string(++serial_);
  if (!event.contains("status")) event["status"] = "confirmed";
  json e;
  e["kind"] = "calendar#event";
  e["id"] = id;
  for (auto it = event.begin(); it != event.end(); ++it) {
    if (it.key() != "id" && it.key() != "kind" && it.key() != "etag") e[it.key()] = it.value();
  }
  c.events[id] = Stored{std::move(e), ++seq_};
  c.order.push_back(id);
  return id;
}

std::string Calendars::addEvent(const std::string& calendarID, json event) {
  std::lock_guard lock(mu_);
  auto it = calendars_.find(calendarID);
  if (it == calendars_.end()) return "";
  return addLocked(it->second, std::move(event));
}

// Unlike remove, this succeeds again on a cancelled event and stamps it anew, so the next sync
// reports it once more.
bool Calendars::cancelEvent(const std::string& calendarID, const std::string& eventID) {
  std::lock_guard lock(mu_);
  auto c = calendars_.find(calendarID);
  if (c == calendars_.end()) return false;
  auto e = c->second.events.find(eventID);
  if (e == c->second.events.end()) return false;
  e->second.body["status"] = "cancelled";
  e->second.seq = ++seq_;
  return true;
}

void Calendars::expireSyncTokens() {
  std::lock_guard lock(mu_);
  // Moving seq_ as well parts old tokens from new ones: with seq_ at 7, validFrom_ becomes 8, so a
  // token of 7 is refused and one handed out now carries 8 and passes.
  validFrom_ = ++seq_;
}

static json rendered(const json& body, uint64_t seq) {
  json j = body;
  j["etag"] = "\"" + std::to_string(seq) + "\"";
  return j;
}

json Calendars::event(const std::string& calendarID, const std::string& eventID) const {
  std::lock_guard lock(mu_);
  auto c = calendars_.find(calendarID);
  if (c == calendars_.end()) return json();
  auto e = c->second.events.find(eventID);
  return e == c->second.events.end() ? json() : rendered(e->second.body, e->second.seq);
}

ApiReply Calendars::list(const ApiRequest& r) {
  size_t offset = 0;
  std::string token = r.param("pageToken");
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "maxResults", 100, 250);
  json items = json::array();
  // An offset past the end gives an empty page, not an error.
  size_t end = std::min(calendarOrder_.size(), offset + size);
  for (size_t i = offset; i < end; ++i) items.push_back(calendars_.at(calendarOrder_[i]).entry);
  json j;
  j["kind"] = "calendar#calendarList";
  j["items"] = std::move(items);
  if (end < calendarOrder_.size()) j["nextPageToken"] = MakePageToken(end);
  else j["nextSyncToken"] = MakeSyncToken(seq_);
  return ApiReply{200, j.dump()};
}

ApiReply Calendars::events(Calendar& c, const ApiRequest& r) {
  size_t offset = 0;
  std::string token = r.param("pageToken");
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "maxResults", 250, 2500);
  std::string sync = r.param("syncToken");
  uint64_t since = 0;
  if (!sync.empty()) {
    if (!ParseSyncToken(sync, since)) return BadRequestReply("Invalid sync token value.");
    if (since < validFrom_)
      return ErrorReply(410, "Sync token is no longer valid, a full sync is required.",
                        "fullSyncRequired");
  }
  bool deleted = !sync.empty() || r.param("showDeleted") == "true";
  std::vector<const std::string*> found;
  for (const auto& id : c.order) {
    const Stored& s = c.events.at(id);
    bool cancelled = s.body.value("status", "") == "cancelled";
    // With a token the stamp alone decides: for since = 5, events stamped 6 and 7 are listed,
    // cancelled or not, and one stamped 5 is not. Without a token, cancelled events need
    // showDeleted.
    if (!sync.empty() ? s.seq > since : (deleted || !cancelled)) found.push_back(&id);
  }
  json items = json::array();
  size_t end = std::min(found.size(), offset + size);
  for (size_t i = offset; i < end; ++i) {
    const Stored& s = c.events.at(*found[i]);
    items.push_back(rendered(s.body, s.seq));
  }
  json j;
  j["kind"] = "calendar#events";
  j["summary"] = c.entry.value("summary", "");
  j["items"] = std::move(items);
  // The offset counts matching events, not stored ones. Five matches at two a page end at 2, 4 and
  // 5, and just the third page carries the sync token.
  if (end < found.size()) j["nextPageToken"] = MakePageToken(end);
  else j["nextSyncToken"] = MakeSyncToken(seq_);
  return ApiReply{200, j.dump()};
}

ApiReply Calendars::insert(Calendar& c, const ApiRequest& r) {
  // With exceptions turned off, a parse failure gives a discarded value, which is not an object
  // and so ends in the 400 below.
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return BadRequestReply("Invalid JSON payload received.");
  std::string id = addLocked(c, std::move(body));
  const Stored& s = c.events.at(id);
  return ApiReply{200, rendered(s.body, s.seq).dump()};
}

Calendars::Stored* Calendars::findOrInstance(Calendar& c, const std::string& id) {
  if (auto it = c.events.find(id); it != c.events.end()) return &it->second;
  // The last underscore splits the id, so a series id may contain underscores itself:
  // "a_b_20260105" belongs to series "a_b".
  const size_t at = id.rfind('_');
  if (at == std::string::npos || at == 0) return nullptr;
  auto series = c.events.find(id.substr(0, at));
  if (series == c.events.end() || !series->second.body.contains("recurrence")) return nullptr;
  const std::string s = id.substr(at + 1);
  json original;
  // "20260105T090000Z" has its T at 8 and its Z at 15 and becomes "2026-01-05T09:00:00Z"; the
  // eight-character form becomes a plain date.
  if (s.size() == 16 && s[8] == 'T' && s[15] == 'Z') {
    original["dateTime"] = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) +
                           ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "Z";
  } else if (s.size() == 8) {
    original["date"] = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
  } else {
    return nullptr;
  }
  json e;
  e["kind"] = "calendar#event";
  e["id"] = id;
  e["status"] = "confirmed";
  // recurrence is not copied, so the exception cannot be taken for a series by a later lookup.
  for (const char* k : {"summary", "location", "description", "start", "end"}) {
    if (series->second.body.contains(k)) e[k] = series->second.body[k];
  }
  e["recurringEventId"] = series->first;
  e["originalStartTime"] = original;
  // Once stored, the exception is found directly by its id next time. Map elements do not move on
  // insertion, so the returned pointer holds while the caller keeps mu_.
  c.events[id] = Stored{std::move(e), ++seq_};
  c.order.push_back(id);
  return &c.events[id];
}

ApiReply Calendars::patch(Calendar& c, const std::string& id, const ApiRequest& r) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return BadRequestReply("Invalid JSON payload received.");
  // The body is checked first, because this lookup may store a new exception, which a rejected
  // request must not leave behind.
  Stored* it = findOrInstance(c, id);
  if (!it) return NotFoundReply();
  for (auto m = body.begin(); m != body.end(); ++m) {
    if (m.key() == "id" || m.key() == "kind" || m.key() == "etag") continue;
    // Merging is one level deep: null drops a member, and an object replaces the old one whole.
    if (m.value().is_null()) it->body.erase(m.key());
    else it->body[m.key()] = m.value();
  }
  it->seq = ++seq_;
  return ApiReply{200, rendered(it->body, it->seq).dump()};
}

ApiReply Calendars::remove(Calendar& c, const std::string& id) {
  Stored* it = findOrInstance(c, id);
  if (!it) return NotFoundReply();
  // A second deletion gets 410. Deleting an instance not stored before first makes its exception,
  // so the cancellation can show up in a sync.
  if (it->body.value("status", "") == "cancelled")
    return ErrorReply(410, "Resource has been deleted", "deleted");
  it->body["status"] = "cancelled";
  it->seq = ++seq_;
  return ApiReply{204, ""};
}

ApiReply Calendars::serve(const ApiRequest& r) {
  auto seg = PathSegments(r.path);
  const std::string& m = r.method;
  std::lock_guard lock(mu_);
  if (m == "GET" && seg.size() == 3 && seg[0] == "users" && seg[1] == "me" && seg[2] == "calendarList")
    return list(r);
  if (seg.size() < 3 || seg[0] != "calendars" || seg[2] != "events") return NotFoundReply();
  auto c = calendars_.find(seg[1]);
  if (c == calendars_.end()) return NotFoundReply();
  if (seg.size() == 3 && m == "GET") return events(c->second, r);
  if (seg.size() == 3 && m == "POST") return insert(c->second, r);
  if (seg.size() == 4 && m == "PATCH") return patch(c->second, seg[3], r);
  if (seg.size() == 4 && m == "DELETE") return remove(c->second, seg[3]);
  return NotFoundReply();
}

}  // namespace ambervale::fakegoogle
