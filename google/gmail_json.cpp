// Decoding Gmail's JSON: numbers sent in strings must come quoted, a missing list or null reads as
// empty, members of the wrong type are decode errors.
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"
#include "google/gmail_records.h"

namespace ambervale::google {

// Callers recognise these two with Is() rather than by their text, so a wrapped or reworded error
// can still be told from other failures.
const Error kNotFound = Error::Sentinel("not found");
const Error kHistoryGone = Error::Sentinel("Gmail no longer has the history from there");

namespace {

using json = nlohmann::json;

// A missing or null member is a success that leaves out untouched, so the field keeps the default
// its record gave it. The other readers below follow the same rule.
Result<void> text(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail("decoding {}: not a text", key);
  out = it->get<std::string>();
  return {};
}

template <class Int>
Result<void> integer(const json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return Fail("decoding {}: not an integer", key);
  out = it->get<Int>();
  return {};
}

// A decimal number inside a JSON string.
template <class Int>
Result<void> quoted(const json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail("decoding {}: a number must come in a string", key);
  // The reference avoids a copy and points into j, so the pointers compared below belong to one
  // buffer.
  const std::string& s = it->get_ref<const std::string&>();
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole string must be used up: for "12x" from_chars stops at the x with out already set to
  // 12, and the end check refuses it. A number too large for Int comes back in ec. A minus sign
  // passes only for signed types, so "-5" fits internalDate but not historyId.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    return Fail("decoding {}: {} is not a number", key, s);
  return {};
}

// Appends as it goes, so a wrong element late in the list leaves the earlier ones in out. The
// caller drops the whole record on an error.
Result<void> texts(const json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail("decoding {}: not a list", key);
  for (const auto& v : *it) {
    if (!v.is_string()) return Fail("decoding {}: not a list of texts", key);
    out.push_back(v.get<std::string>());
  }
  return {};
}

Result<json> parseObject(std::string_view body) {
  // With exceptions turned off, broken JSON comes back as a discarded value and becomes an
  // ordinary error. An array or a bare number parses well but must be refused too: find() on it
  // matches nothing, and the answer would read as an empty record.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("decoding Gmail's answer: not a JSON object");
  return j;
}

Result<void> changes(const json& j, const char* key, std::vector<HistoryMessage>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail("decoding {}: not a list", key);
  for (const auto& e : *it) {
    if (!e.is_object()) return Fail("decoding {}: not a list of records", key);
    HistoryMessage h;
    auto m = e.find("message");
    // An entry without a message is still kept, with a default Message, so the list has as many
    // entries as Gmail sent.
    if (m != e.end() && !m->is_null()) {
      auto msg = DecodeMessage(*m);
      if (!msg) return std::unexpected(msg.error());
      h.message = std::move(*msg);
    }
    out.push_back(std::move(h));
  }
  return {};
}

}  // namespace

bool Message::hasLabel(std::string_view id) const {
  for (const auto& l : labelIds) {
    if (l == id) return true;
  }
  return false;
}

Result<void> PageTokens::advance(const std::string& token) {
  // An empty token marks the last page and is not recorded, so ending a listing is never taken for
  // a repeat.
  if (token.empty()) return {};
  // insert() both records the token and reports in second whether it was new.
  if (!seen_.insert(token).second)
    return Fail("Google sent the same page token twice; the listing stops there");
  return {};
}

Result<Message> DecodeMessage(const json& j) {
  // Needed here as well as in parseObject, because changes() passes in nested values that were not
  // checked to be objects.
  if (!j.is_object()) return Fail("decoding a message: not a JSON object");
  Message m;
  Result<void> r;
  // Each step assigns r and the chain stops at the first failure, so r holds that error: for
  // {"id":7} the thread id is never read. A new member has to join the chain to have its error
  // reported.
  if (!(r = text(j, "id", m.id)) || !(r = text(j, "threadId", m.threadId)) ||
      !(r = texts(j, "labelIds", m.labelIds)) || !(r = text(j, "snippet", m.snippet)) ||
      !(r = quoted(j, "historyId", m.historyId)) || !(r = quoted(j, "internalDate", m.internalDate)) ||
      !(r = integer(j, "sizeEstimate", m.sizeEstimate)) || !(r = text(j, "raw", m.raw)))
    return std::unexpected(r.error());
  return m;
}

Result<Profile> DecodeProfile(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return std::unexpected(j.error());
  Profile p;
  Result<void> r;
  if (!(r = text(*j, "emailAddress", p.emailAddress)) ||
      !(r = integer(*j, "messagesTotal", p.messagesTotal)) ||
      !(r = integer(*j, "threadsTotal", p.threadsTotal)) || !(r = quoted(*j, "historyId", p.historyId)))
    return std::unexpected(r.error());
  return p;
}

Result<History> DecodeHistory(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return std::unexpected(j.error());
  History h;
  Result<void> r;
  if (!(r = text(*j, "nextPageToken", h.nextPageToken)) || !(r = quoted(*j, "historyId", h.historyId)))
    return std::unexpected(r.error());
  // An answer without a history list is valid and gives no records, while historyId above is still
  // filled in.
  auto list = j->find("history");
  if (list != j->end() && !list->is_null()) {
    if (!list->is_array()) return Fail("decoding history: not a list");
    for (const auto& e : *list) {
      if (!e.is_object()) return Fail("decoding history: not a list of records");
      HistoryRecord rec;
      if (!(r = quoted(e, "id", rec.id)) || !(r = changes(e, "messagesAdded", rec.messagesAdded)) ||
          !(r = changes(e, "messagesDeleted", rec.messagesDeleted)) ||
          !(r = changes(e, "labelsAdded", rec.labelsAdded)) ||
          !(r = changes(e, "labelsRemoved", rec.labelsRemoved)))
        return std::unexpected(r.error());
      h.history.push_back(std::move(rec));
    }
  }
  return h;
}

Result<std::string> DecodeRaw(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return Fail("decoding the raw message: {} is not base64url", Quote(std::string(1, c)));
  }
  // Four characters carry three bytes, and a rest of two or three carries one or two bytes. A
  // single left-over character holds just 6 bits, less than a byte. The count is right only after
  // the padding has been stripped.
  if (text.size() % 4 == 1) return Fail("decoding the raw message: base64url cut short");
  return Base64Decode(text);
}

}  // namespace ambervale::google
