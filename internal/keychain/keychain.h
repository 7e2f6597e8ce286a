// One secret per item in the Secret Service (attributes "service" and "account"), with a plain
// file as the fallback: a secret found only in the file moves into the keychain when loaded.
// No shared state: every operation may run on any thread; saves of one item are serialised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambervale::keychain {

// "not in the keychain": the Secret Service holds no such item.
extern const Error kNotInKeychain;

struct Item {
  std::string Service;  // the keychain service name
  std::string Account;  // the keychain account name
  std::string File;     // the fallback file; empty: none
  bool FileOnly = false;  // the keychain is not touched at all (tests and explicit opt-in)

  // The secret (maybe empty), or nullopt when none is stored anywhere. A keychain failure other
  // than "not found" is an error and the file is not consulted.
  Result<std::optional<std::string>> Load() const;
  // Replaces the stored secret; in keychain mode the fallback file is then deleted.
  Result<void> Save(std::string_view secret) const;
  // Deletes the item and the file; succeeds when neither exists.
  Result<void> Remove() const;
};

// The layer over the Secret Service, for tests of the package.
namespace secret_service {
// kNotInKeychain when missing; "keychain: <message> (<code>)" for other failures.
Result<std::string> Get(const std::string& service, const std::string& account);
Result<void> Set(const std::string& service, const std::string& account, std::string_view secret);
Result<void> Del(const std::string& service, const std::string& account);
}  // namespace secret_service

}  // namespace ambervale::keychain
