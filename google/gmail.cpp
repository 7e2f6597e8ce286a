// The Gmail resources of Client: each is one or more call()s with a fixed method, path, query,
// body and number of quota units.
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"
#include "google/client.h"

namespace ambervale::google {

namespace {

using json = nlohmann::json;

// The most ids Modify puts in one batchModify call, which is Gmail's limit.
constexpr size_t kBatch = 1000;
// Separates the parts of the upload in Send, unless the message itself contains this text.
constexpr std::string_view kBoundary = "ambervale-send-boundary";

// The name is the key in the map that Settings returns; the path goes after the Gmail base URL.
struct SettingPath {
  const char* name;
  const char* path;
};
constexpr SettingPath kSettings[] = {
    {"filters", "/settings/filters"},
    {"send-as", "/settings/sendAs"},
    {"forwarding-addresses", "/settings/forwardingAddresses"},
    {"auto-forwarding", "/settings/autoForwarding"},
    {"vacation", "/settings/vacation"},
    {"imap", "/settings/imap"},
    {"pop", "/settings/pop"},
    {"language", "/settings/language"},
};

// Adds a hint to sign in again when the error means a missing permission; "change" for what gives
// "sign in again to let ambervale change mail: ...". Other errors come back as they are, so their
// status is still there to read.
Error notAllowed(const Error& e, std::string_view what) {
  if (NotAllowed(e)) return Errorf("sign in again to let ambervale {} mail: {}", what, e);
  return e;
}

// Parses without exceptions: the false argument makes bad JSON, an empty body included, a
// discarded value. That and JSON other than an object, such as a list, become one error, so
// callers can use find() on the result at once.
Result<json> object(const CallResponse& r) {
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("decoding Gmail's answer: not a JSON object");
  return j;
}

// Turns a list answer into a page. A missing or null "messages" is an empty page, not an error, as
// a search without hits has none. One entry that fails to decode fails the whole page, so a caller
// never takes a partial list for a full one. The token stays empty when Gmail names no further
// page.
Result<MessagePage> decodePage(const CallResponse& r) {
  auto j = object(r);
  if (!j) return std::unexpected(j.error());
  MessagePage page;
  auto list = j->find("messages");
  if (list != j->end() && !list->is_null()) {
    if (!list->is_array()) return Fail("decoding messages: not a list");
    for (const auto& e : *list) {
      auto m = DecodeMessage(e);
      if (!m) return std::unexpected(m.error());
      page.messages.push_back(std::move(*m));
    }
  }
  auto token = j->find("nextPageToken");
  if (token != j->end() && !token->is_null()) {
    if (!token->is_string()) return Fail("decoding nextPageToken: not a text");
    page.nextPageToken = token->get<std::string>();
  }
  return page;
}

// Keeps "not given" apart from "given but empty": nullopt becomes JSON null, an empty vector
// becomes [].
json idList(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return nullptr;
  return json(*ids);
}

}  // namespace

Result<google::Profile> Client::Profile(const Context& ctx) {
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/profile", .units = 1};
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  return DecodeProfile(r->body);
}

// Fetches a single page of up to 500 messages; the caller passes the returned nextPageToken back
// in to get the next one. An empty q or token is left out of the query instead of being sent as an
// empty value.
Result<MessagePage> Client::ListMessages(const Context& ctx, std::string_view q,
                                         bool includeSpamTrash, std::string_view pageToken) {
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/messages", .units = 5};
  req.query.emplace("maxResults", "500");
  if (!q.empty()) req.query.emplace("q", std::string(q));
  if (includeSpamTrash) req.query.emplace("includeSpamTrash", "true");
  if (!pageToken.empty()) req.query.emplace("pageToken", std::string(pageToken));
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  return decodePage(*r);
}

Result<MessagePage> Client::ListLabel(const Context& ctx, std::string_view labelId,
                                      std::string_view pageToken) {
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/messages", .units = 5};
  req.query.emplace("maxResults", "500");
  req.query.emplace("labelIds", std::string(labelId));
  // Gmail leaves out spam and trash by default, so without this a label's listing would miss its
  // messages there.
  req.query.emplace("includeSpamTrash", "true");
  if (!pageToken.empty()) req.query.emplace("pageToken", std::string(pageToken));
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  return decodePage(*r);
}

// One message resource [20 units]; a message Gmail no longer has is kNotFound itself.
Result<Message> Client::getMessage(const Context& ctx, std::string_view id,
                                   std::initializer_list<std::pair<const char*, const char*>> query, bool first) {
  // The id is escaped so that a reserved character in it can't alter the path.
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/messages/" + PathEscape(id),
                  .units = 20, .first = first};
  for (const auto& [k, v] : query) req.query.emplace(k, v);
  auto r = call(ctx, req);
  if (!r) {
    if (StatusOf(r.error()) == 404) return std::unexpected(kNotFound);
    return std::unexpected(r.error());
  }
  auto j = object(*r);
  if (!j) return std::unexpected(j.error());
  return DecodeMessage(*j);
}

// Returns the decoded bytes of the message and, if meta is given, fills it with the other fields
// of the same answer, which saves a second call. meta is set before the decoding, so it is filled
// even when DecodeRaw fails.
Result<std::string> Client::RawMessage(const Context& ctx, std::string_view id, Message* meta, bool first) {
  auto m = getMessage(ctx, id, {{"format", "raw"}}, first);
  if (!m) return std::unexpected(m.error());
  // Taken out before the copy to meta, so the large encoded text isn't duplicated there; clear()
  // is needed because a moved-from string has no specified content.
  std::string raw = std::move(m->raw);
  m->raw.clear();
  if (meta) *meta = *m;
  return DecodeRaw(raw);
}

Result<int64_t> Client::MessageSize(const Context& ctx, std::string_view id) {
  // The fields parameter cuts the answer down to the one number needed.
  auto m = getMessage(ctx, id, {{"format", "metadata"}, {"fields", "sizeEstimate"}});
  if (!m) return std::unexpected(m.error());
  return m->sizeEstimate;
}

Result<std::vector<Label>> Client::Labels(const Context& ctx) {
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/labels", .units = 1};
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  auto j = object(*r);
  if (!j) return std::unexpected(j.error());
  std::vector<Label> out;
  auto list = j->find("labels");
  // No list at all means no labels, which is a valid empty result.
  if (list == j->end() || list->is_null()) return out;
  if (!list->is_array()) return Fail("decoding labels: not a list");
  for (const auto& e : *list) {
    if (!e.is_object()) return Fail("decoding labels: not a list of records");
    Label l;
    // Pairs each JSON key with the member it fills. A missing or null value leaves the member
    // empty, while a value of another type fails the whole call.
    for (auto [key, field] : {std::pair{"id", &l.id}, {"name", &l.name}, {"type", &l.type}}) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) continue;
      if (!it->is_string()) return Fail("decoding labels: {} is not a text", key);
      *field = it->get<std::string>();
    }
    out.push_back(std::move(l));
  }
  return out;
}

Result<google::History> Client::History(const Context& ctx, uint64_t start,
                                        std::string_view pageToken) {
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/history", .units = 2};
  req.query.emplace("startHistoryId", std::to_string(start));
  req.query.emplace("maxResults", "500");
  if (!pageToken.empty()) req.query.emplace("pageToken", std::string(pageToken));
  auto r = call(ctx, req);
  if (!r) {
    // Gmail answers 404 when the start id is too old for its history. The separate error lets a
    // caller tell this from a failed call, since asking again with the same id won't help.
    if (StatusOf(r.error()) == 404) return std::unexpected(kHistoryGone);
    return std::unexpected(r.error());
  }
  return DecodeHistory(r->body);
}

// Adds and removes labels on the given messages. No ids means success without a call. Several ids
// go out in batches, and the first failing batch ends the work while earlier ones stay applied:
// with 2500 ids and a failure in the second batch, the first 1000 are already changed.
Result<void> Client::Modify(const Context& ctx, const std::vector<std::string>& ids,
                            const std::optional<std::vector<std::string>>& add,
                            const std::optional<std::vector<std::string>>& remove) {
  if (ids.size() == 1) {
    // One message: the single-message change costs a tenth of a batch.
    json body;
    body["addLabelIds"] = idList(add);
    body["removeLabelIds"] = idList(remove);
    CallRequest req{.method = "POST", .base = gmailBase_,
                    .path = "/messages/" + PathEscape(ids[0]) + "/modify", .body = body.dump(),
                    .contentType = "application/json", .units = 5, .first = true};
    auto r = call(ctx, req);
    if (!r && StatusOf(r.error()) != 404) return std::unexpected(notAllowed(r.error(), "change"));
    return {};  // a message already gone counts as changed
  }
  for (size_t at = 0; at < ids.size(); at += kBatch) {
    // The last batch may be short: 2500 ids give the ranges 0-1000, 1000-2000 and 2000-2500.
    size_t end = std::min(ids.size(), at + kBatch);
    // nlohmann's object keeps its keys sorted: addLabelIds, ids, removeLabelIds.
    json body;
    body["addLabelIds"] = idList(add);
    body["ids"] = std::vector<std::string>(ids.begin() + at, ids.begin() + end);
    body["removeLabelIds"] = idList(remove);
    CallRequest req{.method = "POST", .base = gmailBase_, .path = "/messages/batchModify",
                    .body = body.dump(), .contentType = "application/json", .units = 50, .first = true};
    auto r = call(ctx, req);
    // Unlike the single change above, a 404 is reported here, as it says nothing about one
    // particular message.
    if (!r) return std::unexpected(notAllowed(r.error(), "change"));
  }
  return {};
}

Result<void> Client::Trash(const Context& ctx, const std::vector<std::string>& ids, bool untrash) {
  // Several messages: Gmail's trash is its TRASH label (INBOX stays, so an untrash brings a
  // message back where it was), set on up to 1000 messages by one batch change.
  if (ids.size() > 1) {
    const std::vector<std::string> trash{"TRASH"};
    // Modify takes the labels to add before those to remove, so untrash passes TRASH second.
    if (untrash) return Modify(ctx, ids, std::nullopt, trash);
    return Modify(ctx, ids, trash, std::nullopt);
  }
  // Runs at most once, as longer lists have returned above; an empty list makes no call and
  // succeeds.
  for (const auto& id : ids) {
    CallRequest req{.method = "POST", .base = gmailBase_,
                    .path = "/messages/" + PathEscape(id) + (untrash ? "/untrash" : "/trash"),
                    .body = std::string("{}"), .contentType = "application/json", .units = 5, .first = true};
    auto r = call(ctx, req);
    if (!r) {
      if (StatusOf(r.error()) == 404) continue;  // already gone
      return std::unexpected(notAllowed(r.error(), "change"));
    }
    // The message is decoded only to check the answer and then dropped; a 200 with anything else
    // in its body is reported as an error.
    if (r->status == 200) {
      auto j = object(*r);
      if (!j) return std::unexpected(j.error());
      if (auto m = DecodeMessage(*j); !m) return std::unexpected(m.error());
    }
  }
  return {};
}

// Uploads a finished message as a multipart/related body of two parts: JSON metadata, then the raw
// message. Returns the message resource that Gmail answers with.
Result<Message> Client::Send(const Context& ctx, std::string_view raw, std::string_view threadId,
                             std::optional<Context::Deadline> tryUntil, std::chrono::milliseconds stallAfter) {
  // A message holding the boundary text would end the upload early; it then gets one of its own.
  std::string boundary(kBoundary);
  // Tests each new boundary against the message too; 12 random bytes give 24 hex digits, so a
  // second round is very unlikely.
  while (raw.find(boundary) != std::string_view::npos)
    boundary = "ambervale-send-" + HexLower(RandomBytes(12));
  // Without a thread id the metadata part is still sent, as an empty object, because the upload
  // format expects it first.
  std::string meta = "{}";
  if (!threadId.empty()) meta = json{{"threadId", threadId}}.dump();
  std::string body;
  // The 256 extra bytes are for the boundaries and part headers, so that a large message needn't
  // be copied again as the string grows.
  body.reserve(raw.size() + 256);
  body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta + "\r\n";
  body += "--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n";
  // The message goes in byte for byte, without the Base64 that the JSON form of a message needs.
  body += raw;
  body += "\r\n--" + boundary + "--\r\n";
  // Marked as not idempotent because repeating a send that did get through would deliver the mail
  // twice.
  CallRequest req{.method = "POST", .base = uploadBase_, .path = "/messages/send",
                  .body = std::move(body), .contentType = "multipart/related; boundary=" + boundary,
                  .units = 100, .idempotent = false, .first = true, .tryUntil = tryUntil,
                  .stallAfter = stallAfter};
  req.query.emplace("uploadType", "multipart");
  auto r = call(ctx, req);
  if (!r) {
    if (NotAllowed(r.error()))
      return Fail("sign in again to let ambervale send mail: {}", r.error());
    return std::unexpected(r.error());
  }
  auto j = object(*r);
  if (!j) return std::unexpected(j.error());
  return DecodeMessage(*j);
}

// Looks up a message by its Message-ID header and returns Gmail's own id for it. Finding nothing
// is success with nullopt, so a caller can tell "not there" from a search that failed.
Result<std::optional<std::string>> Client::FindByMessageID(const Context& ctx, std::string_view messageId,
                                                           Context::Deadline tryUntil) {
  std::string_view bare = TrimSpace(messageId);
  // The search takes the id without its angle brackets: " <a@b> " becomes "a@b". A bare "<>" ends
  // up empty and is refused below, before any call is made.
  if (bare.starts_with('<') && bare.ends_with('>') && bare.size() >= 2) bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return Fail("the message has no Message-ID to be found by");
  CallRequest req{.method = "GET", .base = gmailBase_, .path = "/messages", .units = 5, .first = true,
                  .tryUntil = tryUntil};
  req.query.emplace("q", fmt::format("rfc822msgid:{}", bare));
  // A message that was moved to trash or spam still has to be found.
  req.query.emplace("includeSpamTrash", "true");
  req.query.emplace("maxResults", "1");
  auto r = call(ctx, req);
  if (!r) return std::unexpected(r.error());
  auto page = decodePage(*r);
  if (!page) return std::unexpected(page.error());
  if (page->messages.empty()) return std::optional<std::string>();
  return std::optional<std::string>(page->messages.front().id);
}

// Fetches the settings one after another and keeps each answer as unparsed JSON text under its
// name from kSettings. The first failure ends the call and drops what was collected, so a returned
// map is always complete.
Result<std::map<std::string, std::string>> Client::Settings(const Context& ctx) {
  std::map<std::string, std::string> out;
  for (const auto& s : kSettings) {
    CallRequest req{.method = "GET", .base = gmailBase_, .path = s.path, .units = 1};
    auto r = call(ctx, req);
    if (!r) return std::unexpected(r.error());
    out[s.name] = std::move(r->body);
  }
  return out;
}

}  // namespace ambervale::google
