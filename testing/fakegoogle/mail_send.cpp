// Sending through the upload endpoint: a multipart/related body with the JSON metadata first and
// the raw message second; the message joins the mailbox with a new id and the SENT label.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "testing/fakegoogle/mailbox.h"

namespace ambervale::fakegoogle {

namespace {

// The boundary parameter of a Content-Type, unquoted; "" when there is none.
std::string boundaryOf(std::string_view contentType) {
  // The name is looked for in a lower-cased copy, but the value is cut from the original at the
  // same offset, because boundaries are case-sensitive: multipart/related; Boundary="Ab1" gives
  // Ab1.
  std::string lower = ToLowerASCII(contentType);
  size_t at = lower.find("boundary=");
  if (at == std::string::npos) return "";
  std::string_view v = contentType.substr(at + 9);
  if (!v.empty() && v[0] == '"') {
    // An opening quote that is never closed yields "", which serveUpload rejects like a missing
    // boundary.
    size_t end = v.find('"', 1);
    return end == std::string_view::npos ? "" : std::string(v.substr(1, end - 1));
  }
  size_t end = v.find(';');
  return std::string(TrimSpace(v.substr(0, end)));
}

struct Part {
  std::string contentType;
  std::string body;
};

// Splits a multipart body strictly: "--B\r\n" opens, "\r\n--B\r\n" separates, "\r\n--B--" ends.
bool splitParts(std::string_view body, const std::string& b, std::vector<Part>& parts) {
  std::string open = "--" + b + "\r\n";
  if (!body.starts_with(open)) return false;
  // The separator is searched without its line end, so one search finds both the next delimiter
  // and the closing one; the bytes after it tell them apart.
  std::string sep = "\r\n--" + b;
  size_t pos = open.size();
  while (true) {
    size_t next = body.find(sep, pos);
    if (next == std::string_view::npos) return false;
    std::string_view part = body.substr(pos, next - pos);
    Part p;
    // With no headers the blank line comes right after the delimiter, so the search for "\r\n\r\n"
    // below would miss it.
    if (part.starts_with("\r\n")) {  // a part without headers
      p.body = std::string(part.substr(2));
    } else {
      size_t blank = part.find("\r\n\r\n");
      if (blank == std::string_view::npos) return false;
      p.contentType = HeaderValue(std::string(part.substr(0, blank + 4)), "Content-Type");
      p.body = std::string(part.substr(blank + 4));
    }
    parts.push_back(std::move(p));
    size_t after = next + sep.size();
    // Whatever follows the closing delimiter is ignored.
    if (body.substr(after).starts_with("--")) return true;
    if (!body.substr(after).starts_with("\r\n")) return false;
    pos = after + 2;
  }
}

}  // namespace

ApiReply Mailbox::serveUpload(const ApiRequest& r) {
  auto seg = PathSegments(r.path);
  if (r.method != "POST" || seg.size() != 2 || seg[0] != "messages" || seg[1] != "send")
    return NotFoundReply();
  std::string raw, threadId;
  std::string type = r.param("uploadType");
  if (type == "media") {
    raw = r.body;
  } else if (type == "multipart") {
    std::string b = boundaryOf(r.contentType);
    std::vector<Part> parts;
    if (b.empty() || !splitParts(r.body, b, parts) || parts.size() != 2)
      return BadRequestReply("Invalid multipart request.");
    // With exceptions off, a parse failure gives a discarded value, so the is_object test rejects
    // malformed JSON and non-objects alike.
    auto meta = nlohmann::json::parse(parts[0].body, nullptr, false);
    if (!meta.is_object()) return BadRequestReply("Invalid JSON payload received.");
    if (meta.contains("threadId") && meta["threadId"].is_string())
      threadId = meta["threadId"].get<std::string>();
    raw = std::move(parts[1].body);
  } else {
    return BadRequestReply("Invalid uploadType.");
  }
  if (raw.empty()) return BadRequestReply("Recipient address required");
  // Held from the thread check until the reply is built: addLocked expects the lock, and m refers
  // into messages_, where another thread could otherwise erase it.
  std::lock_guard lock(mu_);
  if (!threadId.empty()) {
    bool known = false;
    // Messages are keyed by their own id, so finding a thread takes a scan.
    for (const auto& [id, m] : messages_) known = known || m.threadId == threadId;
    if (!known) return NotFoundReply();
  }
  // With no threadId given, addLocked threads the message by its reply headers.
  std::string id = addLocked(std::move(raw), {"SENT"}, threadId, 0);
  const MailMessage& m = messages_.at(id);
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["threadId"] = m.threadId;
  j["labelIds"] = m.labels;
  return ApiReply{200, j.dump()};
}

}  // namespace ambervale::fakegoogle
