/*
 * Keeps people, contact groups and photos in memory and answers People requests about them. serve
 * only matches the path; each handler takes mu_ itself, so serve must not hold it. A change to a
 * person takes the next seq_, from which render makes the etag and against which sync tokens are
 * compared. Deleted people stay in people_ and order_ as markers, so that a listing with an older
 * token can report them. Contacts and other contacts share the same storage and are told apart by
 * the prefix of their resource name.
 */
#include "testing/fakegoogle/contacts.h"

namespace ambervale::fakegoogle {

namespace {

using json = nlohmann::ordered_json;

ApiReply expired() {
  return ErrorReply(410, "Sync token is expired. Clear local cache and retry call without the sync token.",
                    "expiredSyncToken", "GONE");
}

// Google fills each name's displayName and displayNameLastFirst from its parts (they are output
// only: what a client sends there is replaced); a name without parts keeps its unstructured form.
void fillDisplayNames(json& person) {
  if (!person.contains("names") || !person["names"].is_array()) return;
  // A missing part and one that is not a string both count as empty, so odd input does not throw
  // here.
  auto part = [](const json& n, const char* key) {
    return n.contains(key) && n[key].is_string() ? n[key].get<std::string>() : std::string();
  };
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  for (auto& n : person["names"]) {
    if (!n.is_object()) continue;
    const std::string prefix = part(n, "honorificPrefix"), given = part(n, "givenName"),
                      middle = part(n, "middleName"), family = part(n, "familyName"),
                      suffix = part(n, "honorificSuffix");
    std::string first = join({prefix, given, middle, family});
    // For "Dr", "Ann", "Lee" and "Jr" as prefix, given name, family name and suffix, first becomes
    // "Dr Ann Lee, Jr" and last becomes "Lee, Dr Ann, Jr". The comma is left out when nothing
    // stands before it.
    if (!suffix.empty()) first += first.empty() ? suffix : ", " + suffix;
    std::string last = family;
    const std::string rest = join({prefix, given, middle});
    if (!rest.empty()) last += last.empty() ? rest : ", " + rest;
    if (!suffix.empty()) last += last.empty() ? suffix : ", " + suffix;
    if (first.empty()) first = last = part(n, "unstructuredName");
    // With neither parts nor an unstructured name, display names sent by the client are removed
    // rather than kept.
    if (first.empty()) {
      n.erase("displayName");
      n.erase("displayNameLastFirst");
      continue;
    }
    n["displayName"] = first;
    n["displayNameLastFirst"] = last;
  }
}

}  // namespace

Contacts::Contacts(std::string base) : base_(std::move(base)) {
  // No lock is needed, as no other thread can know the object yet. These two groups come first in
  // the listing because groups_ is only appended to.
  groups_.push_back({{"resourceName", "contactGroups/myContacts"}, {"groupType", "SYSTEM_CONTACT_GROUP"},
                     {"name", "myContacts"}, {"formattedName", "My Contacts"}});
  groups_.push_back({{"resourceName", "contactGroups/starred"}, {"groupType", "SYSTEM_CONTACT_GROUP"},
                     {"name", "starred"}, {"formattedName", "Starred"}});
}

std::string Contacts::addLocked(const char* prefix, json person) {
  // One counter serves both prefixes, so "people/c1" may be followed by "otherContacts/c2".
  std::string rn = std::string(prefix) + "c" + std::to_string(++serial_);
  // render copies the body over the name and etag it has just set, so a stored one would hide the
  // current value.
  person.erase("resourceName");
  person.erase("etag");
  people_[rn] = Stored{std::move(person), ++seq_, false};
  order_.push_back(rn);
  return rn;
}

std::string Contacts::addContact(json person) {
  std::lock_guard lock(mu_);
  return addLocked("people/", std::move(person));
}

std::string Contacts::addOtherContact(json person) {
  std::lock_guard lock(mu_);
  return addLocked("otherContacts/", std::move(person));
}

// The new members replace the old ones whole, and display names are kept as given: just create and
// update work them out. A deleted person cannot be changed back into a live one.
bool Contacts::changeContact(const std::string& rn, json person) {
  std::lock_guard lock(mu_);
  auto it = people_.find(rn);
  if (it == people_.end() || it->second.deleted) return false;
  person.erase("resourceName");
  person.erase("etag");
  it->second.body = std::move(person);
  it->second.seq = ++seq_;
  return true;
}

bool Contacts::removeContact(const std::string& rn) {
  std::lock_guard lock(mu_);
  auto it = people_.find(rn);
  if (it == people_.end() || it->second.deleted) return false;
  it->second.deleted = true;
  it->second.seq = ++seq_;
  return true;
}

void Contacts::addGroup(std::string rn, std::string name, std::string formattedName) {
  std::lock_guard lock(mu_);
  json g = {{"resourceName", rn}, {"groupType", "USER_CONTACT_GROUP"}, {"name", name}};
  if (!formattedName.empty()) g["formattedName"] = formattedName;
  groups_.push_back(std::move(g));
}

std::string Contacts::addPhoto(std::string bytes) {
  std::lock_guard lock(mu_);
  // Photos are never removed, so the size plus one is a name not used before: "p1", then "p2".
  std::string name = "p" + std::to_string(photos_.size() + 1);
  photos_[name] = std::move(bytes);
  return base_ + "/photos/" + name;
}

void Contacts::expireSyncTokens() {
  std::lock_guard lock(mu_);
  // Tokens handed out earlier carry at most the old seq_ and now fall below validFrom_; one handed
  // out from here on carries at least this value and is accepted.
  validFrom_ = ++seq_;
}

json Contacts::render(const std::string& rn, const Stored& s) const {
  json j;
  j["resourceName"] = rn;
  j["etag"] = "%E" + std::to_string(s.seq);
  // A deleted person shows just its name, etag and the deleted mark, though the old body is still
  // stored.
  if (s.deleted) {
    j["metadata"] = {{"deleted", true}};
    return j;
  }
  for (auto it = s.body.begin(); it != s.body.end(); ++it) j[it.key()] = it.value();
  return j;
}

json Contacts::person(const std::string& rn) const {
  std::lock_guard lock(mu_);
  auto it = people_.find(rn);
  // A deleted person still gives its marker here; null means the name was never stored.
  return it == people_.end() ? json() : render(rn, it->second);
}

ApiReply Contacts::list(const ApiRequest& r, bool other) {
  size_t offset = 0;
  std::string token = r.param("pageToken");
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "pageSize", 100, 1000);
  std::string sync = r.param("syncToken");
  std::lock_guard lock(mu_);
  uint64_t since = 0;
  if (!sync.empty()) {
    if (!ParseSyncToken(sync, since)) return BadRequestReply("Invalid sync token");
    if (since < validFrom_) return expired();
  }
  std::string_view prefix = other ? "otherContacts/" : "people/";
  std::vector<std::string> found;
  for (const auto& rn : order_) {
    if (!std::string_view(rn).starts_with(prefix)) continue;
    const Stored& s = people_.at(rn);
    // A full listing hides deleted people, while a sync reports any person touched since the
    // token. Someone added at 2 and deleted at 5 appears as deleted for a token of 3 and not at
    // all for a token of 5.
    if (sync.empty() ? !s.deleted : s.seq > since) found.push_back(rn);
  }
  json j = json::object();
  // With nothing left to list, the array is left out of the reply altogether, so a client has to
  // cope with a missing key and not just an empty array.
  if (offset < found.size()) {
    json items = json::array();
    size_t end = std::min(found.size(), offset + size);
    for (size_t i = offset; i < end; ++i) items.push_back(render(found[i], people_.at(found[i])));
    j[other ? "otherContacts" : "connections"] = std::move(items);
    if (end < found.size()) j["nextPageToken"] = MakePageToken(end);
  }
  // A sync token is given on the last page and on request only; an earlier one would let a client
  // skip the pages it has not read.
  if (!j.contains("nextPageToken") && r.param("requestSyncToken") == "true")
    j["nextSyncToken"] = MakeSyncToken(seq_);
  if (!other) j["totalPeople"] = found.size();
  j["totalSize"] = found.size();
  return ApiReply{200, j.dump()};
}

ApiReply Contacts::groups(const ApiRequest& r) {
  size_t offset = 0;
  std::string token = r.param("pageToken");
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "pageSize", 30, 1000);
  std::lock_guard lock(mu_);
  json j = json::object();
  json list = json::array();
  size_t end = std::min(groups_.size(), offset + size);
  for (size_t i = offset; i < end; ++i) list.push_back(groups_[i]);
  j["contactGroups"] = std::move(list);
  j["totalItems"] = groups_.size();
  if (end < groups_.size()) j["nextPageToken"] = MakePageToken(end);
  return ApiReply{200, j.dump()};
}

ApiReply Contacts::create(const ApiRequest& r) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return BadRequestReply("Invalid JSON payload received.");
  // Runs before the lock is taken, since body still belongs to this call alone.
  fillDisplayNames(body);
  std::lock_guard lock(mu_);
  std::string rn = addLocked("people/", std::move(body));
  return ApiReply{200, render(rn, people_.at(rn)).dump()};
}

ApiReply Contacts::update(const std::string& rn, const ApiRequest& r) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return BadRequestReply("Invalid JSON payload received.");
  std::string fields = r.param("updatePersonFields");
  if (fields.empty()) return BadRequestReply("updatePersonFields mask is required.");
  std::lock_guard lock(mu_);
  auto it = people_.find(rn);
  if (it == people_.end() || it->second.deleted) return NotFoundReply();
  // Like Google: an update that names an etag must name the current one.
  if (body.contains("etag") && body["etag"] != render(rn, it->second)["etag"])
    return ErrorReply(400, "Request person.etag is different than the current person.etag. Clear local cache and get the latest person.",
                      "", "FAILED_PRECONDITION");
  size_t pos = 0;
  // For "names,urls" the loop reads 0 to 5, then 6 to 10, and stops with pos at 11. Letting pos
  // equal the size is harmless: a trailing comma gives an empty field, which is skipped.
  while (pos <= fields.size()) {
    size_t comma = fields.find(',', pos);
    if (comma == std::string::npos) comma = fields.size();
    std::string f = fields.substr(pos, comma - pos);
    pos = comma + 1;
    if (f.empty()) continue;
    // The mask decides what changes: a field it names but the body lacks is removed, and a body
    // member it does not name is ignored.
    if (body.contains(f)) it->second.body[f] = body[f];
    else it->second.body.erase(f);
  }
  // Comes after the merge, so the display names follow the names now stored.
  fillDisplayNames(it->second.body);
  it->second.seq = ++seq_;
  return ApiReply{200, render(rn, it->second).dump()};
}

ApiReply Contacts::remove(const std::string& rn) {
  std::lock_guard lock(mu_);
  auto it = people_.find(rn);
  // A second deletion gets 404, as a deleted person counts as unknown here.
  if (it == people_.end() || it->second.deleted) return NotFoundReply();
  it->second.deleted = true;
  it->second.seq = ++seq_;
  return ApiReply{200, "{}"};
}

ApiReply Contacts::serve(const ApiRequest& r) {
  const std::string path = PercentDecode(r.path);
  const std::string& m = r.method;
  if (m == "GET" && path == "/people/me/connections") return list(r, false);
  if (m == "GET" && path == "/otherContacts") return list(r, true);
  if (m == "GET" && path == "/contactGroups") return groups(r);
  if (m == "POST" && path == "/people:createContact") return create(r);
  auto suffix = [&](std::string_view s) {
    return path.size() > s.size() + 1 && std::string_view(path).ends_with(s);
  };
  // Both suffixes are 14 characters long. Taking them and the leading slash off turns
  // "/people/c1:updateContact" into "people/c1", the key of people_.
  if (m == "PATCH" && suffix(":updateContact"))
    return update(path.substr(1, path.size() - 1 - 14), r);
  if (m == "DELETE" && suffix(":deleteContact"))
    return remove(path.substr(1, path.size() - 1 - 14));
  return NotFoundReply();
}

ApiReply Contacts::servePhoto(const ApiRequest& r) {
  std::lock_guard lock(mu_);
  // Drops the leading slash to get the key, so "/p1" finds "p1". The empty check matters because
  // substr(1) throws on an empty string.
  auto it = photos_.find(PercentDecode(r.path.substr(r.path.empty() ? 0 : 1)));
  if (it == photos_.end()) return ApiReply{404, "not found", "text/plain"};
  return ApiReply{200, it->second, "image/jpeg"};
}

}  // namespace ambervale::fakegoogle
