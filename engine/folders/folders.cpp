/*
 * Settles whether an account's folder may be used before its store is opened, and whose folder it
 * is. Engine::ready() leads: a folder that once held an archive must still show it, an existing
 * one must carry no live claim of another computer, and a missing one is judged by its parent.
 * Claims are small JSON records that claim() writes and otherOwner() compares with me(), the
 * identity kept in the support folder. openStore() then opens the archive and has a fresh index
 * over existing mail rebuilt.
 */
#include "engine/folders/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/folder_check.h"
#include "base/file.h"
#include "base/text.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/folders/move.h"
#include "engine/texts.h"

namespace ambervale::engine {
using nlohmann::json;
using nlohmann::ordered_json;

Result<void> chosen(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return Fail("{} is not a full path", folder);
  struct stat st {};
  // stat() follows links, so a link to a folder passes, and every failure, a denied permission
  // included, reads as not there.
  if (::stat(std::string(folder).c_str(), &st) != 0) return Fail("{} is not there", folder);
  if (!S_ISDIR(st.st_mode)) return Fail("{} is not a folder", folder);
  return OffKernelFileSystems(fs::path(folder));
}

bool externalDiskRoot(const fs::path& parent) {
  fs::path p = parent.lexically_normal();
  if (p.has_parent_path() && !p.has_filename()) p = p.parent_path();  // "/mnt/" is "/mnt"
  if (p == "/Volumes" || p == "/media" || p == "/mnt") return true;
  // /media/<user> and /run/media/<user>
  const fs::path up = p.parent_path();
  // One level only: "/media/ann" has the parent "/media" and counts, "/media/ann/disk" has
  // "/media/ann" and does not.
  return up == "/media" || up == "/run/media";
}

// Held is compared with the present Dir, so pointing Dir elsewhere makes this false without
// clearing Held.
bool heldArchive(const AccountConfig& ac) { return !ac.Dir.empty() && !ac.Held.empty() && same(ac.Held, ac.Dir); }

bool markHeld(AccountConfig& ac) {
  if (ac.Dir.empty() || heldArchive(ac)) return false;
  ac.Held = ac.Dir;
  return true;
}

bool archiveThere(const fs::path& folder) {
  // The store makes mail/ when it opens, and nothing else ever does: a write below a folder that
  // went away (or into an empty disk in its place) makes at most the folders below it.
  std::error_code ec;
  // With the error_code, a failed look gives false instead of an exception.
  return fs::is_directory(folder / "mail", ec);
}

Error notThere(const fs::path& folder) {
  return Errorf("{} is not there: is its disk connected? The sync starts again by itself once it is", folder.string());
}

Result<void> askRebuild(archive::Store& st) {
  if (!st.Fresh()) return {};
  std::error_code ec;
  // Opening the store has already made mail/, so only an entry in it shows earlier mail. A folder
  // that cannot be listed asks for nothing and is no error.
  fs::directory_iterator it(st.Dir() / "mail", ec);
  if (ec || it == fs::directory_iterator()) return {};
  return st.Set("rebuild", "1");
}

Result<std::shared_ptr<archive::Store>> openStore(const fs::path& folder, Clock& clock, std::string_view account) {
  auto st = account.empty() ? archive::Store::Open(folder, clock)
                            : archive::Store::OpenFor(folder, lowerEmail(account), clock);
  if (!st) return st;
  // Without the mark, the caller would get an index that knows none of the files and nothing to
  // say so; the store is closed instead.
  if (auto s = askRebuild(**st); !s) {
    (void)(*st)->Close();
    return std::unexpected(s.error());
  }
  return st;
}

std::string EncodeOwner(const Owner& o, bool indent) {
  ordered_json j = ordered_json::object();
  j["machine"] = o.machine;
  j["name"] = o.name;
  j["seen"] = FormatRFC3339UTC(o.seen);
  // A host name need not be valid UTF-8, and dump() would throw on one that is not; the replace
  // handler substitutes the bad bytes.
  return indent ? j.dump(2, ' ', false, ordered_json::error_handler_t::replace)
                : j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<Owner> ParseOwner(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_object()) return Fail("not an owner record");
    Owner o;
    // Absent or null fields keep their defaults; a value of another type throws and ends in the
    // catch below, as broken JSON does.
    if (auto it = j.find("machine"); it != j.end() && !it->is_null()) o.machine = it->get<std::string>();
    if (auto it = j.find("name"); it != j.end() && !it->is_null()) o.name = it->get<std::string>();
    if (auto it = j.find("seen"); it != j.end() && !it->is_null()) {
      auto t = ParseRFC3339(it->get<std::string>());
      if (!t) return std::unexpected(t.error());
      o.seen = *t;
    }
    return o;
  } catch (const json::exception& e) {
    return Fail("{}", e.what());
  }
}

namespace {
std::string hostName() {
  // gethostname() may leave a cut name without its final zero; the zeroed spare byte ends it.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  std::string name(buf);
  constexpr std::string_view kLocal = ".local";
  if (name.size() >= kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    name.resize(name.size() - kLocal.size());
  }
  return name;
}
}  // namespace

Owner Engine::me() {
  // Runs once per engine, so concurrent first callers wait and then all see the same identity.
  std::call_once(meOnce_, [this] {
    const fs::path file = opts_.Support / "machine.json";
    if (auto text = ReadFile(file)) {
      if (auto o = ParseOwner(*text); o && !o->machine.empty()) {
        me_ = *o;
        return;
      }
    }
    Owner o;
    o.machine = HexLower(RandomBytes(16));
    o.name = hostName();
    o.seen = kZeroTime;
    // If this cannot be written, the identity still holds for this engine, but a later one makes
    // its own.
    if (MakeDirs(opts_.Support, 0700)) (void)writeAtomic(file, EncodeOwner(o, false));
    me_ = o;
  });
  return me_;
}

std::optional<Owner> Engine::otherOwner(const fs::path& folder) {
  auto text = ReadFile(folder / "ambervale-owner.json");
  if (!text) return std::nullopt;
  auto o = ParseOwner(*text);
  if (!o) return std::nullopt;
  if (o->machine == me().machine) return std::nullopt;
  if (clock().now() - o->seen > kClaimLife) return std::nullopt;
  return *o;
}

void Engine::claim(const fs::path& folder) {
  Owner o = me();
  // Rounded down, so the record is never dated ahead of this computer's clock.
  o.seen = std::chrono::floor<std::chrono::seconds>(clock().now());
  (void)writeAtomic(folder / "ambervale-owner.json", EncodeOwner(o, true));
}

Result<void> Engine::ready(const fs::path& folder, const fs::path& archiveRoot, bool held) {
  // Made afresh, a folder that held the archive would start it again empty.
  if (held && !archiveThere(folder)) return std::unexpected(notThere(folder));
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (auto other = otherOwner(folder)) {
      // Rounded for the message only: an age of 59m40s reads as 1h0m0s, while otherOwner() judged
      // the exact age.
      auto age = std::chrono::round<std::chrono::minutes>(clock().now() - other->seen);
      std::string name = other->name.empty() ? std::string(kTextAnotherComputer) : other->name;
      return Fail(fmt::runtime(kTextKeepingFolder), name, FormatDuration(age));
    }
    return {};
  }
  const fs::path parent = folder.parent_path();
  // The parent is enough: the account's folder itself is left for the store to make.
  if (::stat(parent.c_str(), &st) == 0) return {};
  if (!archiveRoot.empty() && parent.lexically_normal() == archiveRoot.lexically_normal()) {
    const fs::path up = archiveRoot.parent_path();
    // Only the archive root may be made, and only one level: "/home/ann/Ambervale" is made if
    // "/home/ann" exists, but "/mnt/Ambervale" is taken for a disk that is away.
    if (!externalDiskRoot(up) && ::stat(up.c_str(), &st) == 0) return MakeDirs(archiveRoot, 0755);
  }
  return std::unexpected(notThere(parent));
}

}  // namespace ambervale::engine
