// Account folders: whether a folder can be used, opening its store, and the owner claim that keeps
// two computers from writing one folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/store.h"
#include "base/clock.h"
#include "base/error.h"
#include "engine/config.h"

namespace ambervale::engine {

// The identity of a computer, as machine.json and ambervale-owner.json keep it.
struct Owner {
  std::string machine;  // 32 lower-case hex digits
  std::string name;     // host name without a final ".local"
  Time seen = kZeroTime;
};

// A folder the user gave: "%s is not a full path", "%s is not there", "%s is not a folder", or one
// on the kernel's own file systems (OffKernelFileSystems).
Result<void> chosen(std::string_view folder);

// Whether the account's folder has held its archive: once it has, a missing folder there, or one
// without the archive in it (an empty disk mounted in its place), is its disk not being connected,
// never a new archive; only a folder that never held it (a new account, a chosen location) is
// made. The settings keep the folder that held it (AccountConfig::Held); this is the one place
// that reads it.
bool heldArchive(const AccountConfig& ac);
// Records that the account's folder holds its archive (its store opened there); true when that
// changed the settings.
bool markHeld(AccountConfig& ac);
// Whether folder holds an archive now (its mail folder, which only the store's open makes): what
// a folder that held one must still show.
bool archiveThere(const std::filesystem::path& folder);
// "%s is not there: is its disk connected? The sync starts again by itself once it is".
Error notThere(const std::filesystem::path& folder);

// True for the places external disks are mounted, where a missing archive root is never created.
bool externalDiskRoot(const std::filesystem::path& parent);

// Sets the state key "rebuild" to "1" when the store's index is fresh and its mail folder lists
// an entry.
Result<void> askRebuild(archive::Store& st);

// Opens the store on folder (as the archive of account, when given: Store::OpenFor); a fresh index
// over existing mail files asks for a rebuild.
Result<std::shared_ptr<archive::Store>> openStore(const std::filesystem::path& folder, Clock& clock,
                                                  std::string_view account = {});

std::string EncodeOwner(const Owner& o, bool indent);
Result<Owner> ParseOwner(std::string_view text);

// A claim of another computer counts while it is at most this old (a future one counts too).
inline constexpr std::chrono::seconds kClaimLife{3600};

}  // namespace ambervale::engine
