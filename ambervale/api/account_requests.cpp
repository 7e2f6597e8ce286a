/*
 * Ties each account request to its JSON: one field list per struct, which Writer::fields turns
 * into the payload and Reader::fields fills a reply from. A request goes out through toJson, and
 * an answer comes back through decode, which relies on the read overloads at the end. Only
 * sign-in, mbox export and the room check have a reply of their own to read here; the others name
 * Status as theirs.
 */
#include "ambervale/api/account_requests.h"

namespace ambervale::api {

// A member left out of its list is neither sent nor read, so a new member of a struct needs its
// place here too.
AMBERVALE_API_FIELDS(SetClient, path)
AMBERVALE_API_FIELDS(SignIn, hint, dir)
AMBERVALE_API_FIELDS(SignIn::Reply, url)
[[maybe_unused]] constexpr auto fieldsOf(const CancelSignIn*) { return std::tuple{}; }
AMBERVALE_API_FIELDS(RemoveAccount, email)
AMBERVALE_API_FIELDS(SetPaused, email, paused)
AMBERVALE_API_FIELDS(SyncNow, email)
AMBERVALE_API_FIELDS(SetLocation, email, path)
AMBERVALE_API_FIELDS(ImportTakeout, email, paths)
AMBERVALE_API_FIELDS(SetSpeed, speed)
AMBERVALE_API_FIELDS(SetArchive, path)
AMBERVALE_API_FIELDS(ExportMbox, email, label)
AMBERVALE_API_FIELDS(ExportMbox::Reply, path, count)
AMBERVALE_API_FIELDS(Room, email, what, folder, paths)
AMBERVALE_API_FIELDS(Room::Reply, ok, title, message, free, reserve, begins)
AMBERVALE_API_FIELDS(SetBackup, email, path, every, keep)
AMBERVALE_API_FIELDS(BackupNow, email)
AMBERVALE_API_FIELDS(SetSpam, email, on)
AMBERVALE_API_FIELDS(ExportTakeout, email, path, zipped)

Json SetClient::toJson() const { return Writer::fields(*this); }
Json SignIn::toJson() const { return Writer::fields(*this); }
// The struct has no members, so the empty tuple written by hand above serves as its field list and
// the payload carries no keys.
Json CancelSignIn::toJson() const { return Writer::fields(*this); }
Json RemoveAccount::toJson() const { return Writer::fields(*this); }
Json SetPaused::toJson() const { return Writer::fields(*this); }
Json SyncNow::toJson() const { return Writer::fields(*this); }
Json SetLocation::toJson() const { return Writer::fields(*this); }
Json ImportTakeout::toJson() const { return Writer::fields(*this); }
Json SetSpeed::toJson() const { return Writer::fields(*this); }
Json SetArchive::toJson() const { return Writer::fields(*this); }
Json ExportMbox::toJson() const { return Writer::fields(*this); }
Json Room::toJson() const { return Writer::fields(*this); }
Json SetBackup::toJson() const { return Writer::fields(*this); }
Json BackupNow::toJson() const { return Writer::fields(*this); }
Json SetSpam::toJson() const { return Writer::fields(*this); }
Json ExportTakeout::toJson() const { return Writer::fields(*this); }

Decoded<SignIn::Reply> SignIn::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<ExportMbox::Reply> ExportMbox::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<Room::Reply> Room::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
void read(Reader& r, SignIn::Reply& v) { r.fields(v); }
void read(Reader& r, ExportMbox::Reply& v) { r.fields(v); }
// A reply without title fails with "title: missing", while free, reserve and begins are optionals
// and stay empty when their keys are absent.
void read(Reader& r, Room::Reply& v) { r.fields(v); }

}  // namespace ambervale::api
