/*
 * Builds the table of service endpoints and answers questions about URLs. FromEnvironment picks
 * between the built-in defaults and FromBase, which rebuilds the endpoints on one base. SplitURL
 * does the parsing for FromBase, IsLoopbackURL and URLHost, and LoopbackHost decides for the first
 * two whether a host is this computer. Nothing here opens a connection or looks up a name.
 */
#include "google/hosts.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/text.h"

namespace ambervale::google {

namespace {

struct URLParts {
  std::string scheme, host, rest;  // rest: from the first "/", "?" or "#" on
  std::string hostPort;
};

// Fills out step by step, so out may be half filled when this returns false. The scheme is not
// judged here; callers check it. An authority "LocalHost:8123" gives that same hostPort and the
// host "localhost".
bool SplitURL(std::string_view url, URLParts& out) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  out.scheme = ToLowerASCII(url.substr(0, sep));
  std::string_view after = url.substr(sep + 3);
  size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  out.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  if (authority.find('@') != std::string_view::npos) return false;
  out.hostPort = std::string(authority);
  std::string_view host = authority;
  if (host.starts_with("[")) {
    // "[::1]:8123" has its closing bracket at index 4, so three characters from index 1 give
    // "::1".
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  out.host = ToLowerASCII(host);
  return !out.host.empty();
}

bool LoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

}  // namespace

Hosts Hosts::Google() { return Hosts{}; }

Result<Hosts> Hosts::FromBase(std::string_view base) {
  while (base.ends_with("/")) base.remove_suffix(1);
  URLParts p;
  if (!SplitURL(base, p) || !p.rest.empty() || (p.scheme != "https" && p.scheme != "http")) {
    return Fail("the Google base {} is not http(s)://host[:port]", Quote(base));
  }
  if (p.scheme == "http" && !LoopbackHost(p.host)) {
    return Fail("the Google base {} may use plain http only on this computer", Quote(base));
  }
  // Uses hostPort and not host, which has lost the port and the brackets of an IPv6 address.
  std::string b = p.scheme + "://" + p.hostPort;
  Hosts h;
  h.authURL = b + "/o/oauth2/v2/auth";
  h.tokenURL = b + "/token";
  h.revokeURL = b + "/revoke";
  h.gmailBase = b + "/gmail/v1/users/me";
  h.uploadBase = b + "/upload/gmail/v1/users/me";
  h.peopleBase = b + "/v1";
  h.calendarBase = b + "/calendar/v3";
  h.base = b;
  return h;
}

Result<Hosts> Hosts::FromEnvironment() {
  const char* base = std::getenv("AMBERVALE_GOOGLE_BASE");
  if (!base || !*base) return Google();
  return FromBase(base);
}

std::vector<std::string> Scopes(std::string_view prefix) {
  static const char* const kSuffixes[] = {"gmail.readonly",    "gmail.modify",
                                          "contacts",          "contacts.other.readonly",
                                          "calendar.readonly", "calendar.events",
                                          "gmail.settings.basic", "gmail.send"};
  std::vector<std::string> out;
  for (const char* s : kSuffixes) out.push_back(std::string(prefix) + s);
  return out;
}

bool IsLoopbackURL(std::string_view url) {
  URLParts p;
  return SplitURL(url, p) && (p.scheme == "http" || p.scheme == "https") && LoopbackHost(p.host);
}

std::string URLHost(std::string_view url) {
  URLParts p;
  if (!SplitURL(url, p) || (p.scheme != "http" && p.scheme != "https")) return "";
  return p.host;
}

}  // namespace ambervale::google
