// What an account needs of the engine that runs it, and nothing more.
//
// Called from an account's tasks, and from requests working on an account, never with the engine
// mutex held. No implementation may take the engine mutex (debug builds assert it on account
// tasks), so a stop that waits for the account's tasks cannot deadlock on them. Every method may be
// called from any thread; the locks an implementation takes are leaves.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "engine/disk/space.h"

namespace ambervale::engine {

class Account;

class AccountHost {
 public:
  // How often an account's loops go round; fixed for the host's life.
  struct Intervals {
    std::chrono::microseconds Mail{0};      // between mail passes
    std::chrono::microseconds Contacts{0};  // between side passes, and label-name refreshes
    std::chrono::microseconds History{0};   // between history snapshots
    std::chrono::microseconds Room{0};      // how often a disk-full pause looks at the disk again
    std::chrono::microseconds FilesCheck{0};  // from an account's start to the check of its message files
  };

  // The time every loop of the account reads and sleeps on.
  virtual Clock& clock() const = 0;
  // One line of the engine's log.
  virtual void log(const std::string& text) const = 0;
  virtual Intervals intervals() const = 0;
  // The free and total bytes of the volume that holds path.
  virtual Result<Space> space(const std::filesystem::path& path) const = 0;
  // How many downloads the mail loop runs at once; follows the speed put in force.
  virtual int fetchers() const = 0;
  // Writes this computer's owner record into folder; errors are ignored.
  virtual void claim(const std::filesystem::path& folder) = 0;
  // The account's folder, which held its archive, is gone (or holds it no more): the account
  // starts again, later and on another thread, and waits there for its folder.
  virtual void folderGone(const std::shared_ptr<Account>& a) = 0;
  // Removes the temporaries a killed run left in the account's folder, once per folder and start;
  // waits while another caller clears the same folder.
  virtual void clearTemporaries(std::string_view email, const std::filesystem::path& dir) = 0;

 protected:
  ~AccountHost() = default;
};

}  // namespace ambervale::engine
