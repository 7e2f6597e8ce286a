// The room check the app makes before a backup, an export, a Takeout import or a new folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "takeout/takeout.h"

namespace ambervale::engine {

nlohmann::ordered_json ToJSON(const Room& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  j["free"] = r.free;
  j["needed"] = r.needed;
  j["reserve"] = r.reserve;
  j["title"] = r.title;
  j["message"] = r.message;
  j["begins"] = r.begins;
  return j;
}

Result<Room> Engine::Room(const RoomRequest& req) {
  const auto& [email, what, folder, paths] = req;
  std::shared_ptr<Account> a;
  {
    auto g = engineLock(mu_);
    auto it = accounts_.find(lowerEmail(email));
    if (it == accounts_.end()) return std::unexpected(noAccount(email));
    a = it->second;
  }
  const AccountStatus s = a->Status();
  fs::path target = fs::path(folder);
  uint64_t needed = 0;
  std::string lead;
  std::string counts;  // what a figure made of several counts, said after it
  // The name of an action that checks the room itself before it begins; empty for one that
  // begins anyway and stops at the reserve (a sync, a backup), where going ahead is worth it.
  std::string checked;
  std::optional<uint64_t> moved;  // a move's own archive, which its start checks the room for
  if (what == "backup" || what == "export") {
    needed = static_cast<uint64_t>(std::max<int64_t>(s.Counts.Bytes, 0));
    lead = what == "backup" ? "A backup of this account needs" : "The Takeout needs";
    if (what == "export") checked = "the export";
  } else if (what == "takeout") {
    target = s.Dir;
    std::vector<fs::path> in(paths.begin(), paths.end());
    auto sources = takeout::Sources(in);
    if (!sources) return std::unexpected(sources.error());
    for (const auto& src : *sources) needed += static_cast<uint64_t>(std::max<int64_t>(src.Size, 0));
    lead = "The Takeout's mail needs";
    checked = "the import";
  } else if (what == "location") {
    if (archive::IsArchive(target / lowerEmail(email))) {
      // The archive there is adopted: nothing is copied.
      return engine::Room{true, 0, 0, 0, "", ""};
    }
    needed = static_cast<uint64_t>(std::max<int64_t>(s.Needed, 0));
    lead = "This mailbox needs";
    std::error_code ec;
    if (!s.Dir.empty() && fs::exists(s.Dir, ec) && !sameDisk(s.Dir, target)) {
      auto size = treeSize(s.Dir);
      int64_t counted = size ? *size : 0;
      if (!size) {
        if (const PartialSize* p = As<PartialSize>(size.error())) counted = p->bytes;
      }
      needed += static_cast<uint64_t>(std::max<int64_t>(counted, 0));
      lead = "Moving this mailbox there needs";
      // More than the account page's figure of its mail: said what it counts.
      counts = fmt::format(" (its folder as it is, {} with the index and history{})", humanBytes(counted),
                           s.Needed > 0 ? fmt::format(", and about {} still to download", humanBytes(s.Needed)) : "");
      // The move's own check counts the archive alone: what is left to download comes later.
      moved = static_cast<uint64_t>(std::max<int64_t>(counted, 0));
    }
  } else {
    return Fail("room for {}?", Quote(what));
  }

  // A folder still to be made is measured on the nearest folder above it that exists.
  fs::path probe = target;
  for (;;) {
    struct stat st {};
    if (probe.empty() || ::stat(probe.c_str(), &st) == 0 || probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  auto sp = opts_.DiskSpace(probe);
  if (!sp) return std::unexpected(sp.error());
  engine::Room r;
  r.free = static_cast<uint64_t>(std::max<int64_t>(sp->Free, 0));
  r.needed = needed;
  r.reserve = static_cast<uint64_t>(kReserve);
  // free ≥ needed + reserve, without wrapping.
  r.ok = r.free >= r.reserve && r.free - r.reserve >= needed;
  if (!r.ok) {
    // The title names the disk, as a folder's name does not say where it lies.
    const std::string disk = "The disk at " + mountPoint(probe).string();
    r.title = disk + " may not have room";
    if (r.free < r.reserve) {
      // Below the reserve nothing can be written there at all: said plainly, not as a maybe.
      r.title = disk + " has no room";
      r.begins = false;
      const auto [free, reserve] = humanBytesApart(static_cast<int64_t>(r.free), kReserve);
      r.message = fmt::format(
          "That disk has only {} free, less than the {} ambervale always leaves free, so nothing can be saved "
          "there until more space is freed. Choose a disk with more room.",
          free, reserve);
    } else if (!checked.empty() || (moved && r.free - r.reserve < *moved)) {
      // Going ahead would be refused at once: said as it is, and no way to go ahead is offered.
      r.begins = false;
      r.title = disk + " has too little room";
      const auto [free, reserve] = humanBytesApart(static_cast<int64_t>(r.free), kReserve);
      const bool import = checked == "the import";
      r.message = fmt::format(
          "{} about {}{}, and that disk has {} free. ambervale leaves {} free on a disk, so {} cannot begin there. {}",
          lead, humanBytes(static_cast<int64_t>(std::min<uint64_t>(needed, INT64_MAX))), counts, free, reserve,
          checked.empty() ? "the move" : checked,
          import ? "Free some space on that disk first." : "Free some space there, or choose a disk with more room.");
    } else {
      const auto [free, reserve] = humanBytesApart(static_cast<int64_t>(r.free), kReserve);
      r.message = fmt::format(
          "{} about {}{}, and that disk has {} free. ambervale stops before it leaves less than {} free, and goes "
          "on once there is room.",
          lead, humanBytes(static_cast<int64_t>(std::min<uint64_t>(needed, INT64_MAX))), counts, free, reserve);
    }
  }
  return r;
}

}  // namespace ambervale::engine
