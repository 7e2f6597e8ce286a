// The fake People service: contacts and other contacts with sync tokens (410 once expired),
// contact groups, saves and deletions, and photo bytes served on the fake's own host.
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

class Contacts {
 public:
  // base: the fake's address, for the photo links it hands out.
  explicit Contacts(std::string base);

  // Adds a person (its members as given, without resourceName/etag); returns "people/c<N>".
  std::string addContact(nlohmann::ordered_json person);
  // Adds an other contact; returns "otherContacts/c<N>".
  std::string addOtherContact(nlohmann::ordered_json person);
  // Replaces the members of a stored person; false when it is not there.
  bool changeContact(const std::string& resourceName, nlohmann::ordered_json person);
  // Deletes a person: listings after a sync token show it with metadata.deleted.
  bool removeContact(const std::string& resourceName);
  void addGroup(std::string resourceName, std::string name, std::string formattedName);
  // Keeps bytes as a photo; returns its address on the fake.
  std::string addPhoto(std::string bytes);
  // Every sync token handed out so far answers 410 from now on.
  void expireSyncTokens();

  // The person's JSON as the fake answers it; null when unknown.
  nlohmann::ordered_json person(const std::string& resourceName) const;

  ApiReply serve(const ApiRequest& r);       // below /v1
  ApiReply servePhoto(const ApiRequest& r);  // below /photos

 private:
  struct Stored {
    nlohmann::ordered_json body;  // members other than resourceName and etag
    uint64_t seq = 0;             // the change that last touched it
    bool deleted = false;
  };

  std::string addLocked(const char* prefix, nlohmann::ordered_json person);
  nlohmann::ordered_json render(const std::string& rn, const Stored& s) const;
  ApiReply list(const ApiRequest& r, bool other);
  ApiReply groups(const ApiRequest& r);
  ApiReply create(const ApiRequest& r);
  ApiReply update(const std::string& rn, const ApiRequest& r);
  ApiReply remove(const std::string& rn);

  mutable std::mutex mu_;
  std::string base_;
  std::map<std::string, Stored> people_;       // guarded by mu_; people/... and otherContacts/...
  std::vector<std::string> order_;             // guarded by mu_; resource names by creation
  std::vector<nlohmann::ordered_json> groups_;  // guarded by mu_
  std::map<std::string, std::string> photos_;   // guarded by mu_
  uint64_t seq_ = 1;                            // guarded by mu_
  uint64_t validFrom_ = 0;                      // guarded by mu_; older sync tokens expired
  int serial_ = 0;                              // guarded by mu_
};

}  // namespace ambervale::fakegoogle
