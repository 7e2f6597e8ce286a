// The fake Calendar service: the calendar list and each calendar's events with sync tokens (410
// once expired), event inserts, patches and deletions (deleted events stay as "cancelled").
// Every method may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakegoogle/api.h"

namespace ambervale::fakegoogle {

class Calendars {
 public:
  // Starts with the primary calendar, whose id is the account's address.
  explicit Calendars(std::string email);

  // Adds a calendar-list entry (its id is set); replaces one with the same id.
  void addCalendar(const std::string& id, nlohmann::ordered_json entry);
  // Drops a calendar from the list with its events; false when it is not there.
  bool removeCalendar(const std::string& id);
  // Adds an event (an empty id makes one); returns its id; empty for an unknown calendar.
  std::string addEvent(const std::string& calendarID, nlohmann::ordered_json event);
  // Marks an event cancelled; false when it is not there.
  bool cancelEvent(const std::string& calendarID, const std::string& eventID);
  // Every sync token handed out so far answers 410 from now on.
  void expireSyncTokens();
  // The event as the fake answers it; null when unknown.
  nlohmann::ordered_json event(const std::string& calendarID, const std::string& eventID) const;

  ApiReply serve(const ApiRequest& r);  // below /calendar/v3

 private:
  struct Stored {
    nlohmann::ordered_json body;
    uint64_t seq = 0;
  };
  struct Calendar {
    nlohmann::ordered_json entry;
    std::map<std::string, Stored> events;
    std::vector<std::string> order;
  };

  std::string addLocked(Calendar& c, nlohmann::ordered_json event);
  // The stored event of id; an instance id of a stored series ("<series>_20260105T090000Z" or
  // "<series>_20260105") is made into an exception of that series first. Null when neither.
  Stored* findOrInstance(Calendar& c, const std::string& id);
  ApiReply list(const ApiRequest& r);
  ApiReply events(Calendar& c, const ApiRequest& r);
  ApiReply insert(Calendar& c, const ApiRequest& r);
  ApiReply patch(Calendar& c, const std::string& id, const ApiRequest& r);
  ApiReply remove(Calendar& c, const std::string& id);

  mutable std::mutex mu_;
  std::vector<std::string> calendarOrder_;    // guarded by mu_
  std::map<std::string, Calendar> calendars_;  // guarded by mu_
  uint64_t seq_ = 1;                           // guarded by mu_
  uint64_t validFrom_ = 0;                     // guarded by mu_
  int serial_ = 0;                             // guarded by mu_
};

}  // namespace ambervale::fakegoogle
