// Where Google is: every endpoint is a setting, Google's production values by default, so tests
// and the demo can point the whole client at a fake on 127.0.0.1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ambervale::google {

struct Hosts {
  std::string authURL = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string tokenURL = "https://oauth2.googleapis.com/token";
  std::string revokeURL = "https://oauth2.googleapis.com/revoke";
  std::string gmailBase = "https://gmail.googleapis.com/gmail/v1/users/me";
  std::string uploadBase = "https://gmail.googleapis.com/upload/gmail/v1/users/me";
  std::string peopleBase = "https://people.googleapis.com/v1";
  std::string calendarBase = "https://www.googleapis.com/calendar/v3";
  // Scope names and the account page stay Google's even under a fake base.
  std::string scopePrefix = "https://www.googleapis.com/auth/";
  std::string accountPage = "myaccount.google.com";  // host only, shown without scheme
  // The scheme://host[:port] every endpoint above was derived from; empty for Google's own.
  std::string base;

  // Google's production endpoints.
  static Hosts Google();
  // Every endpoint on one base such as "http://127.0.0.1:8123" (paths unchanged). Fails for a
  // base that is not http(s)://host[:port], and for plain http to a host that is not loopback.
  static Result<Hosts> FromBase(std::string_view base);
  // FromBase of $AMBERVALE_GOOGLE_BASE when it is set and not empty, else Google().
  static Result<Hosts> FromEnvironment();
};

// The eight scopes the sign-in asks for, in order, each after prefix.
std::vector<std::string> Scopes(std::string_view prefix);

// True for http(s) URLs whose host is 127.0.0.0/8, [::1] or localhost.
bool IsLoopbackURL(std::string_view url);
// The lower-cased host of an http(s) URL; empty when it has none.
std::string URLHost(std::string_view url);

}  // namespace ambervale::google
