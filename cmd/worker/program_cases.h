// The worker's requests as the program's table takes them: for each request name a payload, the
// call the engine then sees and the reply. The program's test serves them; the requests' cover
// test checks that every request has its cases.
#pragma once

#include <string>
#include <vector>

namespace ambervale::worker {

// One exchange, checked at both ends. The payload goes out as the request's JSON text, and an
// empty one stands for a request with nothing to say. The call is the operation's name followed by
// its fields as the test's recorder prints them, each after one space, so an empty string shows up
// as two spaces in a row. The reply is compared as exact text, except for STATUS, where the test
// checks only how the record begins.
struct ProgramCase {
  std::string name, payload, call, reply;  // reply "STATUS": the fresh status record
};

// Several cases may share a name, one for each way of filling the record. Where a payload leaves
// keys out, the call shows the defaults the engine gets: exportSnapshot without a time arrives as
// 0001-01-01T00:00:00Z, and saveEvent with a null recurrence prints absent, which is not the same
// as an empty list. For search, a lone email becomes the list [a@x], while a filled emails list
// takes its place and gives [b@x,c@x].
inline const std::vector<ProgramCase>& ProgramCases() {
  // Occurrence bounds outside the years 1 to 9999 are clamped before the engine sees them: a from
  // of -9223372036854775807 milliseconds becomes -62135596800000, the first instant of year 1, and
  // a to of 9223372036854775807 becomes 253402300799999, the last millisecond of year 9999. Two of
  // the message cases page through attachments, with offset 50 and limit 50 first and offset 100
  // next. The table is static and built on first use, so the returned reference stays valid and
  // the files that include this header share one copy.
  static const std::vector<ProgramCase> cases = {
      {"setClient", R"({"path":"/c.json"})", "SetClient /c.json", "STATUS"},
      {"signIn", R"({"hint":"a@x","dir":"/d"})", "StartSignIn a@x /d", R"({"url":"https://consent"})"},
      {"cancelSignIn", "", "CancelSignIn", "STATUS"},
      {"removeAccount", R"({"email":"a@x"})", "RemoveAccount a@x", "STATUS"},
      {"setPaused", R"({"email":"a@x","paused":true})", "SetPaused a@x true", "STATUS"},
      {"syncNow", R"({"email":"a@x"})", "SyncNow a@x", "STATUS"},
      {"setLocation", R"({"email":"a@x","path":"/p"})", "SetLocation a@x /p", "STATUS"},
      {"importTakeout", R"({"email":"a@x","paths":["/t1","/t2"]})", "ImportTakeout a@x [/t1,/t2]", "STATUS"},
      {"search", R"({"email":"a@x","text":"hi","without":["SPAM"],"unread":true,"sort":"from","offset":5,"limit":9})",
       "SearchAll [a@x] hi [SPAM] true from 5 9", R"({"op":"SearchAll"})"},
      {"search", R"({"email":"a@x","emails":["b@x","c@x"]})", "SearchAll [b@x,c@x]  [] false  0 0",
       R"({"op":"SearchAll"})"},
      {"act", R"({"messages":[{"account":"a@x","id":"m1"},{"account":"b@x","id":"m2"}],"do":"label","label":"L1"})",
       "Act [a@x/m1,b@x/m2] label L1", "STATUS"},
      {"labels", R"({"email":"a@x"})", "Labels a@x", R"({"op":"Labels"})"},
      {"message", R"({"email":"a@x","id":"m1"})", "Message a@x m1 0 0 false  0", R"({"op":"Message"})"},
      {"message", R"({"email":"a@x","id":"m1","attachmentOffset":50,"attachmentLimit":50})",
       "Message a@x m1 50 50 false  0", R"({"op":"Message"})"},
      {"message", R"({"email":"a@x","id":"m1","attachmentOffset":100,"attachmentLimit":50,"attachmentsOnly":true})",
       "Message a@x m1 100 50 true  0", R"({"op":"Message"})"},
      {"message", R"({"email":"a@x","id":"m1","whole":"cc"})", "Message a@x m1 0 0 false cc 0", R"({"op":"Message"})"},
      {"message", R"({"email":"a@x","id":"m1","textFrom":262144})", "Message a@x m1 0 0 false  262144",
       R"({"op":"Message"})"},
      {"attachment", R"({"email":"a@x","id":"m1","index":2})", "AttachmentFile a@x m1 2", R"({"path":"/tmp/a.pdf"})"},
      {"send", R"({"email":"a@x","to":"b@x","subject":"S","files":["/f"],"thread":"t1"})", "Send a@x b@x S [/f] t1",
       R"({"id":"m1"})"},
      {"contacts", R"({"email":"a@x","query":"bo"})", "Contacts a@x bo", R"({"op":"Contacts"})"},
      {"contact", R"({"email":"a@x","resourceName":"people/c1"})", "Card a@x people/c1", R"({"op":"Card"})"},
      {"saveContact",
       R"({"email":"a@x","given":"Bo","emails":[{"value":"bo@x","type":"home"}],"addresses":[{"city":"Oslo"}]})",
       "SaveContact a@x Bo bo@x/home Oslo", R"({"resourceName":"people/c1"})"},
      {"deleteContact", R"({"email":"a@x","resourceName":"people/c1"})", "DeleteContact a@x people/c1", "STATUS"},
      {"calendars", R"({"email":"a@x"})", "Calendars a@x", R"({"op":"Calendars"})"},
      {"occurrences", R"({"email":"a@x","from":0,"to":86400000,"calendars":["c1"]})", "Occurrences a@x 0 86400000 [c1]",
       R"({"op":"Occurrences"})"},
      {"occurrences", R"({"email":"a@x","from":-9223372036854775807,"to":9223372036854775807})",
       "Occurrences a@x -62135596800000 253402300799999 []", R"({"op":"Occurrences"})"},
      {"saveEvent", R"({"email":"a@x","summary":"S","allDay":true,"recurrence":["RRULE:FREQ=DAILY"],"was":7})",
       "SaveEvent a@x S true [RRULE:FREQ=DAILY] 7", R"({"id":"ev1","n":1.50})"},
      {"saveEvent", R"({"email":"a@x","summary":"S","recurrence":null})", "SaveEvent a@x S false absent 0",
       R"({"id":"ev1","n":1.50})"},
      {"deleteEvent", R"({"email":"a@x","calendar":"c1","id":"ev1","notify":true})", "DeleteEvent a@x c1 ev1 true",
       "STATUS"},
      {"mailboxes", R"({"emails":["a@x"]})", "Mailboxes [a@x]", R"({"op":"Mailboxes"})"},
      {"room", R"({"email":"a@x","what":"backup","folder":"/b","paths":["/p"]})", "Room a@x backup /b [/p]",
       R"({"op":"Room"})"},
      {"answer", R"({"email":"a@x","id":"m1","kind":"replyAll"})", "Answer a@x m1 replyAll", R"({"op":"Answer"})"},
      {"snapshots", R"({"email":"a@x"})", "Snapshots a@x", R"({"op":"Snapshots"})"},
      {"exportSnapshot",
       R"({"email":"a@x","source":"history","time":"2026-01-31T09:15:00Z","path":"/e","zipped":true})",
       "ExportSnapshot a@x history 2026-01-31T09:15:00Z /e true", R"({"path":"/e/takeout"})"},
      {"exportSnapshot", R"({"email":"a@x","path":"/e"})", "ExportSnapshot a@x  0001-01-01T00:00:00Z /e false",
       R"({"path":"/e/takeout"})"},
      {"setSpam", R"({"email":"a@x","on":true})", "SetSpam a@x true", "STATUS"},
      {"exportTakeout", R"({"email":"a@x","path":"/t","zipped":true})", "ExportTakeout a@x /t true", "STATUS"},
      {"setBackup", R"({"email":"a@x","path":"/b","every":24,"keep":3})", "SetBackup a@x /b 24 3", "STATUS"},
      {"backupNow", R"({"email":"a@x"})", "BackupNow a@x", "STATUS"},
      {"setSpeed", R"({"speed":"gentle"})", "SetSpeed gentle", "STATUS"},
      {"setArchive", R"({"path":"/arch2"})", "SetArchive /arch2", "STATUS"},
      {"exportMbox", R"({"email":"a@x","label":"Work"})", "ExportMbox a@x Work",
       R"({"path":"/x/Work.mbox","count":3})"},
  };
  // The cases don't depend on each other: the recording engine's status stays the same whatever
  // was set, so setArchive to /arch2 still answers with /arch.
  return cases;
}

}  // namespace ambervale::worker
