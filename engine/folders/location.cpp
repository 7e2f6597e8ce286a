// Where an account's archive lives: the request that moves it, the placeholder that stands in for
// the account meanwhile, and the task that moves the files and starts the account again.
#include <cerrno>
#include <cstdio>

#include "base/folder_check.h"
#include "base/system_words.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/engine.h"
#include "engine/folders/move.h"
#include "engine/internal.h"

namespace ambervale::engine {

Result<void> Engine::SetLocation(const EmailPathRequest& r) {
  const auto& [email, folder] = r;
  if (auto c = chosen(folder); !c) return c;
  // An account folder is made inside: the folder must take new folders.
  if (auto f = FolderForFiles(fs::path(folder)); !f) return f;
  auto l = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  const std::string key = lowerEmail(ac->Email);
  if (auto bad = checkAddress(key); !bad) return bad;
  // Inside its own folder (or another account's) the copy would be made into what it copies.
  if (auto r = outsideArchives(cfg_, opts_.Support, fs::path(folder), "an archive", false); !r) return r;
  auto it = accounts_.find(key);
  if (it != accounts_.end() && it->second->Status().State == "moving") return std::unexpected(kStillMoving);
  const fs::path target = fs::path(folder) / key;
  if (!ac->Dir.empty() && same(ac->Dir, target.string())) return {};

  // Points the account at the target without moving anything.
  auto adopt = [&]() -> Result<void> {
    ac->Dir = target.string();
    if (auto w = saveConfig(); !w) return w;
    if (ctx_) startAccount(*ac);
    return {};
  };
  std::error_code ec;
  if (fs::directory_iterator entries(target, ec); !ec) {
    if (archive::IsArchive(target)) {
      log(fmt::format("{}: using the archive already in {}", email, target.string()));
      return adopt();
    }
    if (entries != fs::directory_iterator()) {
      return Fail("there is already a folder named {} in {}, and it is not this account's archive", key, folder);
    }
    std::error_code rec;
    fs::remove(target, rec);
  }
  if (ac->Dir.empty()) {
    log(fmt::format("{}: keeping it in {}", email, target.string()));
    return adopt();
  }
  const fs::path from = ac->Dir;
  // An archive whose disk is not connected is moved once it is; it never starts afresh elsewhere.
  if (heldArchive(*ac) && !archiveThere(from)) {
    return Fail("{} is not there: is its disk connected? The archive can be moved once it is", from.string());
  }
  if (!archive::IsArchive(from)) return adopt();

  auto size = treeSize(from);
  if (!size) return std::unexpected(size.error());
  if (!sameDisk(from, fs::path(folder))) {
    if (auto sp = opts_.DiskSpace(fs::path(folder)); sp && !roomIn(*sp, *size)) {
      const auto [free, reserve] = humanBytesApart(std::max<int64_t>(sp->Free, 0), kReserve);
      return Fail("{}'s archive is {}, and that disk has {} free; ambervale leaves {} free on a disk", email,
                  humanBytes(*size), free, reserve);
    }
  }
  // moveArchive waits for it to end, without the engine mutex.
  if (it != accounts_.end()) retire(it->second);

  auto holder = std::make_shared<Account>(*this, ac->Email);
  holder->status_.Email = ac->Email;
  holder->status_.Dir = target.string();
  holder->status_.State = "moving";
  holder->status_.Phase = "Moving";
  holder->status_.Total = *size / 1000000;  // MB as sizes are shown
  holder->done_.close();  // nothing runs: stopping it returns at once
  accounts_[key] = holder;
  log(fmt::format("{}: moving {} from {} to {}", email, humanBytes(*size), from.string(), target.string()));
  spawn([this, from, target, holder, key, email = std::string(email)] {
    moveArchive(from, target, holder, key, email);
  });
  return {};
}

void Engine::moveArchive(const fs::path& from, const fs::path& to, const std::shared_ptr<Account>& holder,
                         const std::string& key, const std::string& email) {
  {
    auto l = engineLock(mu_);
    awaitStopped(key);
  }
  // A rename never reports progress; a copy does after each file. A copy a kill cuts short is
  // removed at the next start.
  const fs::path work = workFolder(to);
  beginWork(Work::Move, work);
  auto moved = move(life_, from, to, [&holder](int64_t bytes) {
    holder->updateStatus([&](AccountStatus& s) { s.Done = bytes / 1000000; });
  });
  endWork(Work::Move, work);
  bool removeOld = false;
  {
    auto l = engineLock(mu_);
    auto it = accounts_.find(key);
    if (it == accounts_.end() || it->second != holder) return;  // removed or replaced meanwhile
    AccountConfig* ac = cfg_.account(email);
    if (!ac) return;
    std::string failed;
    if (moved) {
      ac->Dir = to.string();
      if (auto w = saveConfig(); w) {
        log(fmt::format("{}: moved to {}", email, to.string()));
        removeOld = *moved;
      } else {
        // The files are in the new folder and the account runs there; the old copy stays until the
        // settings name the new one, so a restart meanwhile finds a complete archive either way.
        log(fmt::format("{}: moved to {}, but the settings could not be saved: {}", email, to.string(), w.error()));
        failed = "Moved, but the settings could not be saved: " + w.error().text();
      }
    } else {
      log(fmt::format("{}: not moved, still in {}: {}", email, from.string(), Worded(moved.error())));
      failed = "Not moved: " + PlainWords(moved.error());
    }
    if (ctx_) startAccount(*ac);
    if (!failed.empty()) {
      if (auto now = accounts_.find(key); now != accounts_.end()) {
        now->second->holdError(failed);
      }
    }
  }
  if (!removeOld) return;
  // The old tree first leaves its name, so a move back there never finds it half removed; named
  // as unfinished work meanwhile, what a kill leaves of it goes at the next start.
  const fs::path named = removalFolder(from);
  beginWork(Work::Move, named);
  fs::path gone = named;
  std::error_code ec;
  if (::rename(from.c_str(), gone.c_str()) != 0) gone = from;
  fs::remove_all(gone, ec);
  endWork(Work::Move, named);
  if (ec) {
    log(fmt::format("{}: moved to {}, but the old folder {} could not be removed: {}", email, to.string(),
                    from.string(), ec.message()));
  }
}

}  // namespace ambervale::engine
