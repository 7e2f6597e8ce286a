// The request records as the worker reads them: each record's name and JSON for a few values. The
// records' test compares them; the requests' cover test checks that every record has its cases.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ambervale/api/api.h"

namespace ambervale::api {

// Filled by position in the table below, so the order of the members matters: what the record
// produced, then the two expectations written by hand.
struct WireCase {
  // Computed from the record when the table is built, so a change to a record's name or to its
  // toJson shows up here and not in the two members below.
  std::pair<std::string, Json> got;  // the record's name and JSON
  // The expected name, kept apart from got.first so that a renamed record differs from it. The
  // cover test collects this member into a set, so several cases may share one name, as those of
  // "message" do.
  std::string name;
  // The expected JSON as a string literal, which lives as long as the program, so copies of the
  // case may keep the pointer. Longer literals hold line breaks and indentation between their
  // members; they equal the record's JSON only once parsed, not as text.
  const char* json;
};

// Takes the name from the type and the JSON from the value, so a case cannot pair one record's
// name with another's JSON. Name and JSON are both copied into the pair, and the temporary record
// passed in may end with the expression.
template <NamedRequest R>
inline std::pair<std::string, Json> wire(const R& r) {
  return {std::string(R::name), r.toJson()};
}

// Every request record with the name and JSON the worker reads from it, one case or more each.
inline std::vector<WireCase> WireCases() {
  // An event not saved before: id is left unset and goes out as "". The other members left unset
  // are sent too, with their defaults, among them "through":true and "was":0, so changing a
  // default in SaveEvent breaks this case.
  const SaveEvent newEvent{.email = "me@example.com",
                           .calendar = "primary",
                           .summary = "Lunch",
                           .start = "2026-12-16T12:00:00+01:00",
                           .end = "2026-12-16T13:00:00+01:00",
                           .timeZone = "Europe/Paris"};
  // Only the account is given. The empty resourceName and etag still appear in the JSON, as do the
  // four empty lists, written as [] and not left out.
  SaveContact newContact{.email = "me@example.com"};
  // The counterpart of newContact: a contact that already has a resourceName and an etag. It is
  // passed as SaveContact's edit member, yet the expected JSON has no "edit" object: its fields
  // stand beside "email" at the top level.
  ContactEdit edited;
  edited.resourceName = "people/c1";
  edited.etag = "e1";
  edited.given = "Ada";
  edited.emails = {TypedValue{.value = "ada@example.org", .type = "work"}};
  // The empty region is still expected as "region":"", so empty texts inside a list entry are kept
  // like those outside it.
  edited.addresses = {PostalAddress{.type = "home", .street = "1 Main St", .city = "Leeds", .region = "",
                                    .postalCode = "LS1", .country = "UK"}};
  // Most records send their defaults: Search{} lists each field, and SetPaused keeps
  // "paused":false. GetMessage differs: with only email and id set, its paging, whole and textFrom
  // keys are absent, so each has a case that sets it. Act's do_ goes out as "do", a C++ keyword.
  // The times of OccurrencesList are milliseconds: 1766448000000 - 1765843200000 = 604800000,
  // seven days. ExportSnapshot's time keeps its ".5" fraction, since the text must return to the
  // worker unchanged. A new request needs a row here, or the cover test fails.
  return {
      {wire(SetClient{.path = "/c.json"}), "setClient", R"({"path":"/c.json"})"},
      {wire(SignIn{.hint = "", .dir = "/a"}), "signIn", R"({"hint":"","dir":"/a"})"},
      {wire(CancelSignIn{}), "cancelSignIn", "{}"},
      {wire(RemoveAccount{.email = "a@b"}), "removeAccount", R"({"email":"a@b"})"},
      {wire(SetPaused{.email = "a@b", .paused = false}), "setPaused", R"({"email":"a@b","paused":false})"},
      {wire(SyncNow{}), "syncNow", R"({"email":""})"},
      {wire(SetLocation{.email = "a@b", .path = "/m"}), "setLocation", R"({"email":"a@b","path":"/m"})"},
      {wire(ImportTakeout{.email = "a@b", .paths = {"/t.zip"}}), "importTakeout",
       R"({"email":"a@b","paths":["/t.zip"]})"},
      {wire(SetSpeed{.speed = "gentle"}), "setSpeed", R"({"speed":"gentle"})"},
      {wire(SetArchive{.path = "/h/Ambervale"}), "setArchive", R"({"path":"/h/Ambervale"})"},
      {wire(ExportMbox{.email = "a@b", .label = ""}), "exportMbox", R"({"email":"a@b","label":""})"},
      {wire(Room{.email = "a@b", .what = "takeout", .folder = "", .paths = {"/t"}}), "room",
       R"({"email":"a@b","what":"takeout","folder":"","paths":["/t"]})"},
      {wire(SetBackup{.email = "a@b", .path = "", .every = 0, .keep = 30}), "setBackup",
       R"({"email":"a@b","path":"","every":0,"keep":30})"},
      {wire(BackupNow{.email = "a@b"}), "backupNow", R"({"email":"a@b"})"},
      {wire(SetSpam{.email = "a@b", .on = true}), "setSpam", R"({"email":"a@b","on":true})"},
      {wire(ExportTakeout{.email = "a@b", .path = "/x", .zipped = true}), "exportTakeout",
       R"({"email":"a@b","path":"/x","zipped":true})"},
      {wire(Mailboxes{.emails = {"a@b"}}), "mailboxes", R"({"emails":["a@b"]})"},
      {wire(Search{}), "search",
       R"({"email":"","emails":[],"text":"","label":"","labelName":"","without":[],"deleted":false,
           "unread":false,"starred":false,"attachments":false,"sort":"","ascending":false,"offset":0,"limit":0,
           "find":[]})"},
      {wire(GetMessage{.email = "a@b", .id = "18c"}), "message", R"({"email":"a@b","id":"18c"})"},
      {wire(GetMessage{.email = "a@b", .id = "18c", .attachmentOffset = 50, .attachmentLimit = 50}), "message",
       R"({"email":"a@b","id":"18c","attachmentOffset":50,"attachmentLimit":50})"},
      {wire(GetMessage{
           .email = "a@b", .id = "18c", .attachmentOffset = 100, .attachmentLimit = 50, .attachmentsOnly = true}),
       "message", R"({"email":"a@b","id":"18c","attachmentOffset":100,"attachmentLimit":50,"attachmentsOnly":true})"},
      {wire(GetMessage{.email = "a@b", .id = "18c", .whole = "cc"}), "message",
       R"({"email":"a@b","id":"18c","whole":"cc"})"},
      {wire(GetMessage{.email = "a@b", .id = "18c", .textFrom = 262144}), "message",
       R"({"email":"a@b","id":"18c","textFrom":262144})"},
      {wire(GetAttachment{.email = "a@b", .id = "18c", .index = 2}), "attachment",
       R"({"email":"a@b","id":"18c","index":2})"},
      {wire(SendMail{.email = "a@b", .to = "c@d", .files = {}}), "send",
       R"({"email":"a@b","to":"c@d","cc":"","bcc":"","subject":"","text":"","files":[],"inReplyTo":"",
           "references":"","thread":""})"},
      {wire(Answer{.email = "a@b", .id = "18c", .kind = "replyAll"}), "answer",
       R"({"email":"a@b","id":"18c","kind":"replyAll"})"},
      {wire(Act{.messages = {{"a@b", "1"}, {"c@d", "2"}}, .do_ = "read", .label = ""}), "act",
       R"({"messages":[{"account":"a@b","id":"1"},{"account":"c@d","id":"2"}],"do":"read","label":""})"},
      {wire(ContactsList{.email = "a@b", .query = ""}), "contacts", R"({"email":"a@b","query":""})"},
      {wire(GetContact{.email = "a@b", .resourceName = "people/c1"}), "contact",
       R"({"email":"a@b","resourceName":"people/c1"})"},
      {wire(DeleteContact{.email = "a@b", .resourceName = "people/c1"}), "deleteContact",
       R"({"email":"a@b","resourceName":"people/c1"})"},
      {wire(newContact), "saveContact",
       R"({"email":"me@example.com","resourceName":"","etag":"","prefix":"","given":"","middle":"","family":"",
           "suffix":"","nickname":"","emails":[],"phones":[],"urls":[],"addresses":[],"organization":"",
           "department":"","title":"","birthday":"","notes":""})"},
      {wire(SaveContact{.email = "a@b", .edit = edited}), "saveContact",
       R"({"email":"a@b","resourceName":"people/c1","etag":"e1","prefix":"","given":"Ada","middle":"","family":"",
           "suffix":"","nickname":"","emails":[{"value":"ada@example.org","type":"work"}],"phones":[],"urls":[],
           "addresses":[{"type":"home","street":"1 Main St","city":"Leeds","region":"","postalCode":"LS1",
           "country":"UK"}],"organization":"","department":"","title":"","birthday":"","notes":""})"},
      {wire(CalendarsList{.email = "a@b"}), "calendars", R"({"email":"a@b"})"},
      {wire(OccurrencesList{.email = "a@b", .from = 1765843200000, .to = 1766448000000}), "occurrences",
       R"({"email":"a@b","from":1765843200000,"to":1766448000000,"calendars":[]})"},
      {wire(newEvent), "saveEvent",
       R"({"email":"me@example.com","calendar":"primary","id":"","summary":"Lunch","location":"","description":"",
           "allDay":false,"start":"2026-12-16T12:00:00+01:00","end":"2026-12-16T13:00:00+01:00",
           "timeZone":"Europe/Paris","notify":false,"repeats":"","through":true,"series":"","was":0})"},
      {wire(DeleteEvent{.email = "a@b", .calendar = "primary", .id = "ev1", .notify = true}), "deleteEvent",
       R"({"email":"a@b","calendar":"primary","id":"ev1","notify":true})"},
      {wire(SnapshotsList{.email = "a@b"}), "snapshots", R"({"email":"a@b"})"},
      {wire(ExportSnapshot{.email = "a@b", .source = "history", .time = "2026-12-01T10:00:00.5Z", .path = "/x",
                           .zipped = false}),
       "exportSnapshot",
       R"({"email":"a@b","source":"history","time":"2026-12-01T10:00:00.5Z","path":"/x","zipped":false})"},
  };
}

}  // namespace ambervale::api
