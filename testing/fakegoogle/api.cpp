/*
 * Turns the raw path and query text of a request into decoded values that the models look up, and
 * builds the JSON errors and the tokens they answer with. Text is split at its separators first
 * and decoded afterwards, so an escaped separator stays data. Lookups compare decoded keys exactly
 * and keep request order. Nothing here holds state: a token carries its whole number in its text.
 */
#include "testing/fakegoogle/api.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace ambervale::fakegoogle {

std::string ApiRequest::param(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

// Tells "?q=" or a bare "q" from a missing q; param() gives "" for all three.
bool ApiRequest::has(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return true;
  }
  return false;
}

std::vector<std::string> ApiRequest::params(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

ApiReply ErrorReply(int status, std::string_view message, std::string_view reason,
                    std::string_view statusWord) {
  // The ordered type keeps the keys in the order they are set here; plain nlohmann::json would
  // sort them by name.
  nlohmann::ordered_json e;
  e["code"] = status;
  e["message"] = message;
  if (!reason.empty()) {
    e["errors"] = nlohmann::ordered_json::array(
        {{{"message", message}, {"domain", "global"}, {"reason", reason}}});
  }
  if (!statusWord.empty()) e["status"] = statusWord;
  nlohmann::ordered_json body;
  body["error"] = e;
  return ApiReply{status, body.dump()};
}

ApiReply NotFoundReply() {
  return ErrorReply(404, "Requested entity was not found.", "notFound", "NOT_FOUND");
}

ApiReply BadRequestReply(std::string_view message) {
  return ErrorReply(400, message, "invalidArgument", "INVALID_ARGUMENT");
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits must lie inside the text. A cut-off or non-hex escape, such as "%4" or "%zz", is
    // no error: its percent sign is copied as it stands.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string PercentDecode(std::string_view s) { return decode(s, false); }

std::vector<std::string> PathSegments(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Empty segments are dropped, so "/a//b/" gives "a" and "b".
    if (j > i) out.push_back(PercentDecode(path.substr(i, j - i)));
    i = j + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < q.size()) {
    size_t j = q.find('&', i);
    if (j == std::string_view::npos) j = q.size();
    std::string_view kv = q.substr(i, j - i);
    if (!kv.empty()) {
      // Only the first "=" separates, so "a=b=c" gives a the value "b=c".
      size_t eq = kv.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode(kv, true), "");
      } else {
        out.emplace_back(decode(kv.substr(0, eq), true), decode(kv.substr(eq + 1), true));
      }
    }
    i = j + 1;
  }
  return out;
}

bool ParsePageToken(std::string_view token, size_t& offset) {
  if (token.size() < 2 || token[0] != 'p') return false;
  // The number must reach the end of the token: "p12x" is refused, yet offset is already 12 by
  // then, so use it only after true.
  auto [p, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), offset);
  return ec == std::errc() && p == token.data() + token.size();
}

std::string MakePageToken(size_t offset) { return "p" + std::to_string(offset); }

bool ParseSyncToken(std::string_view token, uint64_t& seq) {
  if (token.size() < 2 || token[0] != 's') return false;
  auto [p, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), seq);
  return ec == std::errc() && p == token.data() + token.size();
}

std::string MakeSyncToken(uint64_t seq) { return "s" + std::to_string(seq); }

size_t PageSize(const ApiRequest& r, std::string_view key, size_t def, size_t max) {
  std::string v = r.param(key);
  size_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Text that is not wholly a number, like "50x" or "-5", or that overflows, gives def; "0" is a
  // number and is raised to 1 below. The limits hold for def too.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) n = def;
  if (n < 1) n = 1;
  if (n > max) n = max;
  return n;
}

}  // namespace ambervale::fakegoogle
