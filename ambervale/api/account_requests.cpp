#include "ambervale/api/account_requests.h"

namespace ambervale::api {

Json SetClient::toJson() const {
  return Writer()
      .put("path", path)
      .json();
}

Json SignIn::toJson() const {
  return Writer()
      .put("hint", hint)
      .put("dir", dir)
      .json();
}
Decoded<SignIn::Reply> SignIn::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
void read(Reader& r, SignIn::Reply& v) {
  r.req("url", v.url);
}

Json CancelSignIn::toJson() const {
  return Json::object();
}

Json RemoveAccount::toJson() const {
  return Writer()
      .put("email", email)
      .json();
}

Json SetPaused::toJson() const {
  return Writer()
      .put("email", email)
      .put("paused", paused)
      .json();
}

Json SyncNow::toJson() const {
  return Writer()
      .put("email", email)
      .json();
}

Json SetLocation::toJson() const {
  return Writer()
      .put("email", email)
      .put("path", path)
      .json();
}

Json ImportTakeout::toJson() const {
  return Writer()
      .put("email", email)
      .put("paths", paths)
      .json();
}

Json SetSpeed::toJson() const {
  return Writer()
      .put("speed", speed)
      .json();
}

Json SetArchive::toJson() const {
  return Writer()
      .put("path", path)
      .json();
}

Json ExportMbox::toJson() const {
  return Writer()
      .put("email", email)
      .put("label", label)
      .json();
}
Decoded<ExportMbox::Reply> ExportMbox::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
void read(Reader& r, ExportMbox::Reply& v) {
  r.req("path", v.path);
  r.req("count", v.count);
}

Json Room::toJson() const {
  return Writer()
      .put("email", email)
      .put("what", what)
      .put("folder", folder)
      .put("paths", paths)
      .json();
}
Decoded<Room::Reply> Room::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
void read(Reader& r, Room::Reply& v) {
  r.req("ok", v.ok);
  r.req("title", v.title);
  r.req("message", v.message);
  r.opt("free", v.free);
  r.opt("reserve", v.reserve);
  r.opt("begins", v.begins);
}

Json SetBackup::toJson() const {
  return Writer()
      .put("email", email)
      .put("path", path)
      .put("every", every)
      .put("keep", keep)
      .json();
}

Json BackupNow::toJson() const {
  return Writer()
      .put("email", email)
      .json();
}

Json SetSpam::toJson() const {
  return Writer()
      .put("email", email)
      .put("on", on)
      .json();
}

Json ExportTakeout::toJson() const {
  return Writer()
      .put("email", email)
      .put("path", path)
      .put("zipped", zipped)
      .json();
}

}  // namespace ambervale::api
