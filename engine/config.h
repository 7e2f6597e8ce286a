// The worker's settings file, the speed presets and the support folder's private files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ambervale::engine {

// Where an account is backed up; the backup loop gives it meaning, config.json only keeps it.
struct BackupConfig {
  std::string Dir;
  int64_t Every = 0;  // hours between backups
  int64_t Keep = 0;
  bool operator==(const BackupConfig&) const = default;
};

// One configured account.
struct AccountConfig {
  std::string Email;  // as Gmail reported it; compared without regard to case
  std::string Dir;    // the account folder; empty while no place is chosen
  bool Paused = false;
  std::optional<BackupConfig> Backup;
  bool Spam = false;  // keep spam in the archive
  // The folder that has held the account's archive (heldArchive in folders.h reads it); empty
  // while none has.
  std::string Held;
};

// The contents of config.json.
struct Config {
  std::string Archive;  // never empty once loaded
  std::string Speed;    // empty or unknown means "fastest"; an unknown name is kept as written
  std::vector<AccountConfig> Accounts;
  // False while the file never listed an account: such a file writes "accounts": null.
  bool accountsListed = false;

  // The entry of that address (compared without regard to case), or nullptr.
  AccountConfig* account(std::string_view email);
};

// Reads config.json text; unknown members are ignored, an empty archive becomes DefaultArchive().
Result<Config> ParseConfig(std::string_view text);
// config.json text, indented by two spaces: archive, speed (left out when empty), accounts.
std::string EncodeConfig(const Config& cfg);

// A download speed: the part of the learned budget the client may use and the parallel downloads.
struct Speed {
  std::string_view Name;
  double Share;
  int Fetchers;
};
// "fastest", "balanced", "gentle", in that order.
extern const Speed kSpeeds[3];
// The preset with exactly that name (case counts), or nullptr.
const Speed* SpeedNamed(std::string_view name);
// The preset in force for a configured name: the named one, else "fastest".
const Speed& SpeedFor(std::string_view name);

// $XDG_DATA_HOME/ambervale (~/.local/share/ambervale); where no home is known, a per-user 0700
// folder owned by the user, never a shared /tmp. Fails when that folder cannot be had.
Result<std::filesystem::path> DefaultSupport();
// ~/Ambervale.
std::filesystem::path DefaultArchive();

// The support folder holds the OAuth client, tokens and the machine's identity: when it is a real
// folder of this user (not a link) open to others, it is made 0700. True when it was tightened.
bool tightenSupport(const std::filesystem::path& dir);

// Writes a file only the user may read: the folder (and parents) made 0700, a fresh exclusive
// temporary "<path>.tmp" of mode 0600 (never following a link), then renamed over path.
Result<void> writePrivate(const std::filesystem::path& path, std::string_view data);
// Replaces one of the engine's own files whole through ".partial-<name>-*" (0600, as the archive's
// files are) beside it.
Result<void> writeAtomic(const std::filesystem::path& path, std::string_view data);

// Addresses name folders and token files: refuses one holding "/" or NUL, or that is "." or "..".
Result<void> checkAddress(std::string_view email);
// The address lower-cased per code point, as it keys tables, folders and keychain items.
std::string lowerEmail(std::string_view email);

}  // namespace ambervale::engine
