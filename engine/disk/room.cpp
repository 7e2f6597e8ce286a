// Disk room: the reserve, the disk-full error and the account's measuring steps.
#include "engine/disk/room.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "archive/db.h"
#include "engine/account.h"
#include "engine/disk/space.h"

namespace ambervale::engine {

namespace {
// What is free beyond the reserve; 0 below it (the sums are on signed numbers that never wrap).
int64_t aboveReserve(int64_t free) { return free > kReserve ? free - kReserve : 0; }
}  // namespace

Error errDiskFull(const Space& space) {
  return Error::WithPayload(
      fmt::format("paused: {} free on the disk, and ambervale leaves {} free; free some space, or move "
                  "this account to another disk",
                  humanBytesApart(std::max<int64_t>(space.Free, 0), kReserve).first,
                  humanBytesApart(std::max<int64_t>(space.Free, 0), kReserve).second),
      DiskFull{space});
}

bool outOfSpace(const Error& err) {
  if (const Errno* n = err.as<Errno>(); n && (n->code == ENOSPC || n->code == EDQUOT)) return true;
  const auto* c = err.as<archive::db::SqliteCode>();
  return c && (c->code & 0xff) == SQLITE_FULL;
}

Result<void> roomIn(const Space& space, int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  // free < bytes + reserve, written so that neither side can overflow.
  if (space.Free < kReserve || space.Free - kReserve < bytes) return std::unexpected(errDiskFull(space));
  return {};
}

std::string forecastNote(int64_t need, int64_t free) {
  if (need <= aboveReserve(free)) return "";
  return fmt::format(
      "About {} still to download, and {} free: the sync will stop with {} left on the disk. Free some "
      "space, or move this account to a bigger disk.",
      humanBytes(need), humanBytes(std::max<int64_t>(free, 0)), humanBytes(kReserve));
}

int64_t mulClamped(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<int64_t>::max() / b) return std::numeric_limits<int64_t>::max();
  return a * b;
}

int64_t averageOf(const Result<archive::Counts>& counts, int64_t guess) {
  if (!counts || counts->Messages < 50) return guess;
  return std::max<int64_t>(counts->Bytes, 0) / counts->Messages;
}

extern "C" int64_t important_free(const char* path) {
  (void)path;
  return -1;
}

int64_t purgeableFree(const std::filesystem::path& path) {
  // A NUL-terminated copy, as the C function wants it.
  const std::string& s = path.native();
  auto buf = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(buf.get(), s.c_str(), s.size() + 1);
  return important_free(buf.get());
}

Result<void> Account::roomFor(int64_t bytes) {
  if (!store_) return {};
  auto sp = host_.space(store_->Dir());
  if (!sp) return {};  // unknown room refuses nothing
  updateStatus([&](AccountStatus& s) { s.Free = sp->Free; });
  return roomIn(*sp, bytes);
}

Result<void> Account::roomToWrite(int64_t bytes, bool claim) {
  std::lock_guard l(roomMu_);
  bytes = std::max<int64_t>(bytes, 0);
  const int64_t all = claimed_ > std::numeric_limits<int64_t>::max() - bytes ? std::numeric_limits<int64_t>::max()
                                                                             : claimed_ + bytes;
  const Result<Space> sp = store_ ? host_.space(store_->Dir()) : Fail("no store");
  if (sp) {
    if (auto r = roomIn(*sp, all); !r) {
      updateStatus([&](AccountStatus& s) { s.Free = sp->Free; });
      return r;
    }
  }
  // Claimed also where the room is unknown (and so refuses nothing), as its unclaim gives it back.
  if (claim) claimed_ = all;
  return {};
}

void Account::unclaimRoom(int64_t bytes) {
  std::lock_guard l(roomMu_);
  claimed_ = std::max<int64_t>(claimed_ - std::max<int64_t>(bytes, 0), 0);
}

void Account::forecast(int64_t n) {
  const int64_t need = mulClamped(n, averageSize());
  std::string note;
  if (store_) {
    if (auto sp = host_.space(store_->Dir()); sp) note = forecastNote(need, sp->Free);
  }
  if (!note.empty()) log(note);
  updateStatus([&](AccountStatus& s) {
    s.Needed = need;
    s.SpaceNote = note;
  });
}

int64_t Account::averageSize() {
  // The survey's sample knows this mailbox better than the default does.
  const int64_t guess = surveyed_ > 0 ? surveyed_ : kDefaultMessageSize;
  if (!store_) return guess;
  return averageOf(store_->Counts(), guess);
}

int64_t Account::surveyedSize() {
  if (surveyed_ > 0) return surveyed_;
  std::lock_guard l(mu_);
  // The survey's estimate is its sample's average times the count, so this is that average.
  if (!status_.Measured || status_.InGmail <= 0) return 0;
  return std::max<int64_t>(status_.Needed, 0) / status_.InGmail;
}

}  // namespace ambervale::engine
