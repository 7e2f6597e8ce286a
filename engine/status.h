// The engine's published status: one record for the engine and one per configured account, with
// the derived words the app shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "base/clock.h"

namespace ambervale::engine {

// One side loop (contacts, calendars, settings).
struct SideStatus {
  std::string State;  // empty before its first round
  std::string Phase;
  int64_t Done = 0;
  Time LastSync = kZeroTime;
  std::string Error;
  std::string Line;  // derived by words
};

struct BackupStatus {
  std::string Dir;
  int64_t Every = 0;  // hours
  std::string State;  // "idle", "waiting", "backing-up", "failed" or empty
  std::string Phase;
  Time Last = kZeroTime;
  Time Next = kZeroTime;
  std::string Error;
};

struct HistoryStatus {
  Time Last = kZeroTime;
  std::string Error;
};

struct ExportStatus {
  std::string State;  // "exporting", "done", "failed" or empty
  std::string Phase;
  std::string Path;
  std::string Error;
};

// Texts and numbers derived from the rest of the record; never filled on the live record.
struct Words {
  std::string Line;
  int64_t Percent = 0;
  double PerMinute = 0;
  std::string TimeLeft;
  bool Healthy = false;
};

struct AccountStatus {
  std::string Email;
  std::string Dir;
  std::string State;
  std::string Phase;
  int64_t Done = 0;
  int64_t Total = 0;
  bool FullSync = false;
  archive::Counts Counts;
  int64_t InGmail = 0;
  bool Measured = false;
  double Rate = 0;    // messages a second, smoothed
  int64_t Limit = 0;  // messages a minute
  int64_t Free = 0;
  int64_t Needed = 0;
  std::string SpaceNote;
  Time LastSync = kZeroTime;
  Time NextSync = kZeroTime;
  std::string Error;
  SideStatus Contacts;
  SideStatus Calendars;
  SideStatus Settings;
  BackupStatus Backup;
  HistoryStatus History;
  bool Spam = false;
  ExportStatus Export;
  struct Words Words;
};

struct SignIn {
  bool Waiting = false;
  std::string URL;
  std::string Error;
};

struct Status {
  std::string Archive;
  std::string Speed;
  bool Client = false;
  struct SignIn SignIn;
  std::vector<AccountStatus> Accounts;
};

// How an account's error begins when its Takeout import stopped before its end: with the reason
// after ": ", or with the word a start gives for one that did not finish.
inline constexpr std::string_view kImportStopped = "Takeout import stopped";
inline constexpr std::string_view kImportUnfinished =
    "the last Takeout import did not finish: import that Takeout again to bring in the rest";

// Fills the words of the record and the line of each side from the other fields. An idle account
// whose import stopped says so rather than "Up to date".
void words(AccountStatus& s);
// Minutes as the account list says them: "a minute", "25 min", "1 h 35 min", "2 h".
std::string duration(double minutes);
// An integer with a comma before every group of three digits: "-1,234,567".
std::string count(int64_t n);
// The count and the noun that fits it: "1 contact", "20,003 contacts".
std::string counted(int64_t n, std::string_view one, std::string_view many);

// JSON with every key always written, in the record's order; instants as RFC 3339 texts in the
// local zone (the zero time as 0001-01-01T00:00:00Z).
nlohmann::ordered_json ToJSON(const SideStatus& s);
nlohmann::ordered_json ToJSON(const BackupStatus& s);
nlohmann::ordered_json ToJSON(const AccountStatus& s);
nlohmann::ordered_json ToJSON(const SignIn& s);
// The engine's keys (archive, speed, client, signIn, accounts) added to out in that order.
void AddJSON(nlohmann::ordered_json& out, const Status& s);
nlohmann::ordered_json ToJSON(const Status& s);

}  // namespace ambervale::engine
