/*
 * Turns the status records into JSON whose keys keep the order in which they are assigned. The
 * engine's object nests the sign-in and one object per account, and an account nests its side
 * loops and its backup through their own overloads. Values are copied as they stand and only
 * instants are reformatted, so derived fields must be filled beforehand.
 */
#include "engine/status.h"

#include "base/text.h"

namespace ambervale::engine {
using nlohmann::ordered_json;

namespace {
std::string instant(Time t) { return FormatRFC3339Local(t); }

}  // namespace

// One shape serves contacts, calendars and settings alike.
ordered_json ToJSON(const SideStatus& s) {
  ordered_json j = ordered_json::object();
  j["state"] = s.State;
  j["phase"] = s.Phase;
  j["done"] = s.Done;
  j["lastSync"] = instant(s.LastSync);
  j["error"] = s.Error;
  j["line"] = s.Line;
  return j;
}

ordered_json ToJSON(const BackupStatus& s) {
  ordered_json j = ordered_json::object();
  j["dir"] = s.Dir;
  j["every"] = s.Every;
  j["state"] = s.State;
  j["phase"] = s.Phase;
  j["last"] = instant(s.Last);
  j["next"] = instant(s.Next);
  j["error"] = s.Error;
  return j;
}

ordered_json ToJSON(const AccountStatus& s) {
  ordered_json j = ordered_json::object();
  j["email"] = s.Email;
  j["dir"] = s.Dir;
  j["state"] = s.State;
  j["phase"] = s.Phase;
  j["done"] = s.Done;
  j["total"] = s.Total;
  j["fullSync"] = s.FullSync;
  j["counts"] = s.Counts;
  j["inGmail"] = s.InGmail;
  j["measured"] = s.Measured;
  j["rate"] = s.Rate;
  j["limit"] = s.Limit;
  j["free"] = s.Free;
  j["needed"] = s.Needed;
  j["spaceNote"] = s.SpaceNote;
  j["lastSync"] = instant(s.LastSync);
  j["nextSync"] = instant(s.NextSync);
  j["error"] = s.Error;
  j["contactsSync"] = ToJSON(s.Contacts);
  j["calendarsSync"] = ToJSON(s.Calendars);
  j["settingsSync"] = ToJSON(s.Settings);
  j["backup"] = ToJSON(s.Backup);
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  j["history"] = ordered_json{{"last", instant(s.History.Last)}, {"error", s.History.Error}};
  j["spam"] = s.Spam;
  j["export"] = ordered_json{{"state", s.Export.State},
                             {"phase", s.Export.Phase},
                             {"path", s.Export.Path},
                             {"error", s.Export.Error}};
  // These five come from Words, which words() fills. Without that call they go out as their
  // defaults: empty texts, zeros and healthy false.
  j["line"] = s.Words.Line;
  j["percent"] = s.Words.Percent;
  j["perMinute"] = s.Words.PerMinute;
  j["timeLeft"] = s.Words.TimeLeft;
  j["healthy"] = s.Words.Healthy;
  return j;
}

ordered_json ToJSON(const SignIn& s) {
  ordered_json j = ordered_json::object();
  j["waiting"] = s.Waiting;
  j["url"] = s.URL;
  j["error"] = s.Error;
  return j;
}

// Leaves other keys in out alone, so a caller can put its own before or after these. A key already
// there keeps its place and gets the new value.
void AddJSON(ordered_json& out, const Status& s) {
  out["archive"] = s.Archive;
  out["speed"] = s.Speed;
  out["client"] = s.Client;
  out["signIn"] = ToJSON(s.SignIn);
  // Starts as an explicit array so that no accounts gives [] rather than null.
  ordered_json list = ordered_json::array();
  for (const AccountStatus& a : s.Accounts) list.push_back(ToJSON(a));
  out["accounts"] = std::move(list);
}

ordered_json ToJSON(const Status& s) {
  ordered_json j = ordered_json::object();
  AddJSON(j, s);
  return j;
}

}  // namespace ambervale::engine
