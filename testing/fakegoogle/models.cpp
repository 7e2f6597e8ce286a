/*
 * Connects the mailbox, contacts and calendars to a FakeGoogle's routes. A request passes from the
 * route's handler through ToApi() to the model, and the answer returns through ToResponse().
 * Handlers hold their model by shared_ptr, so it lives as long as they do.
 */
#include "testing/fakegoogle/models.h"

namespace ambervale::fakegoogle {

// The model sees the path as sent (escapes kept), below its prefix.
ApiRequest ToApi(const Request& req, std::string_view prefix) {
  ApiRequest r;
  r.method = req.method;
  std::string_view target = req.target;
  // With no '?', find() gives npos and substr() keeps the whole target.
  target = target.substr(0, target.find('?'));
  r.path = std::string(target.starts_with(prefix) ? target.substr(prefix.size()) : target);
  for (const auto& [k, v] : req.query) r.query.emplace_back(k, v);
  r.body = req.body;
  r.contentType = req.header("Content-Type");
  return r;
}

Response ToResponse(ApiReply a) {
  Response r;
  r.status = a.status;
  r.body = std::move(a.body);
  // Looks at r.body, since a.body has already been moved from.
  r.contentType = r.status == 204 && r.body.empty() ? "" : std::move(a.contentType);
  return r;
}

void ServeMail(FakeGoogle& g, std::shared_ptr<Mailbox> box) {
  const std::string base = "/gmail/v1/users/me";
  auto serve = [box, base](const Request& req, Call&) { return ToResponse(box->serve(ToApi(req, base))); };
  struct R {
    const char* method;
    const char* pattern;
    int units;
  };
  // [^/]+ matches one path segment, so an id cannot run over a slash.
  for (R r : {R{"GET", "/profile", 1}, R{"GET", "/messages", 5}, R{"GET", "/messages/[^/]+", 20},
              R{"GET", "/labels", 1}, R{"GET", "/history", 2},
              R{"POST", "/messages/batchModify", 50}, R{"POST", "/messages/[^/]+/(trash|untrash|modify)", 5},
              R{"GET", "/settings/[^/]+", 1}}) {
    g.route(r.method, base + r.pattern, r.units, serve);
  }
  // Removing this longer prefix leaves "/messages/send", the path serveUpload() is given in its
  // tests too.
  const std::string upload = "/upload/gmail/v1/users/me";
  g.route("POST", upload + "/messages/send", 100, [box, upload](const Request& req, Call&) {
    return ToResponse(box->serveUpload(ToApi(req, upload)));
  });
}

void ServeContacts(FakeGoogle& g, std::shared_ptr<Contacts> c) {
  // "/v1/people/x" reaches the model as "/people/x"; the model itself tells methods and paths
  // apart.
  g.route("*", "/v1/.*", 0, [c](const Request& req, Call&) {
    return ToResponse(c->serve(ToApi(req, "/v1")));
  });
  g.route("GET", "/photos/.*", 0, [c](const Request& req, Call&) {
    return ToResponse(c->servePhoto(ToApi(req, "/photos")));
  }, /*auth=*/false);
}

void ServeCalendars(FakeGoogle& g, std::shared_ptr<Calendars> c) {
  g.route("*", "/calendar/v3/.*", 0, [c](const Request& req, Call&) {
    return ToResponse(c->serve(ToApi(req, "/calendar/v3")));
  });
}

// The returned Account shares its models with the routes, so a change made through it shows in
// later replies.
Account ServeAccount(FakeGoogle& g, const std::string& email) {
  Account a{std::make_shared<Mailbox>(email), std::make_shared<Contacts>(g.base()),
            std::make_shared<Calendars>(email)};
  ServeMail(g, a.mail);
  ServeContacts(g, a.contacts);
  ServeCalendars(g, a.calendars);
  return a;
}

}  // namespace ambervale::fakegoogle
