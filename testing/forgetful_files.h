// A file system for crash tests, after leveldb's fault-injection env: it passes every call to the
// real one and keeps track of what a power cut would lose, so forgetUnsynced() can undo it. A
// file keeps only the bytes it had at its last sync; a name made (created or renamed into place)
// in a folder not synced since is gone, and a file it replaced comes back; a folder renamed so
// goes back to its old name. It can also fail a call a test names (fault), and refuse renames as
// the disks would (refuseRename).
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/file.h"  // ReadFile

namespace ambervale::testing {

class ForgetfulFiles final : public FileSystem {
 public:
  // In use from construction to destruction.
  ForgetfulFiles() : was_(ReplaceFiles(this)) {}
  ~ForgetfulFiles() override { ReplaceFiles(was_); }
  ForgetfulFiles(const ForgetfulFiles&) = delete;
  ForgetfulFiles& operator=(const ForgetfulFiles&) = delete;

  // A call to fail instead of making: fault(call, path) answers an errno for a call of that name
  // ("create", "write", "sync", "close", "rename", "syncFolder", "syncDisk") on that path (the
  // target of a rename; empty for calls on a descriptor), or 0 to let it through.
  std::function<int(std::string_view call, const std::filesystem::path& path)> fault;
  // What the disks refuse of a rename, before any fault: an errno (EXDEV for a rename between two
  // disks, EINVAL for renameat2's flags on a disk without them, as FUSE and network disks do) or 0.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags)> refuseRename;

  Result<int> create(const std::filesystem::path& path, mode_t mode) override {
    if (int e = faulted("create", path)) return std::unexpected(SystemError("creating " + path.string(), e));
    auto fd = FileSystem::create(path, mode);
    if (!fd) return fd;
    std::lock_guard g(mu_);
    open_[*fd] = path;
    names_[path] = Name{};
    return fd;
  }
  Result<void> write(int fd, std::string_view data) override {
    if (int e = faulted("write", {})) return std::unexpected(SystemError("write", e));
    return FileSystem::write(fd, data);
  }
  Result<void> sync(int fd) override {
    if (int e = faulted("sync", {})) return std::unexpected(SystemError("sync", e));
    auto s = FileSystem::sync(fd);
    if (!s) return s;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return s;
    std::lock_guard g(mu_);
    if (auto it = open_.find(fd); it != open_.end()) names_[it->second].synced = st.st_size;
    return s;
  }
  Result<void> close(int fd) override {
    {
      std::lock_guard g(mu_);
      open_.erase(fd);
    }
    if (int e = faulted("close", {})) {
      (void)FileSystem::close(fd);
      return std::unexpected(SystemError("close", e));
    }
    return FileSystem::close(fd);
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags = 0) override {
    if (int e = refuseRename ? refuseRename(from, to, flags) : 0) return std::unexpected(SystemError("rename", e));
    if (int e = faulted("rename", to)) return std::unexpected(SystemError("rename", e));
    // The bookkeeping is held across the rename itself: a syncDisk between the two would find
    // neither name and call the file empty on disk.
    std::lock_guard g(mu_);
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(from, ec))) {
      auto r = FileSystem::rename(from, to, flags);
      if (!r) return r;
      // What is known of the files inside goes with the folder; a crash puts the folder back.
      const bool exchange = (flags & RENAME_EXCHANGE) != 0;
      std::map<std::filesystem::path, Name> moved;
      for (auto& [path, n] : names_) moved[within(path, from, to, exchange)] = std::move(n);
      names_ = std::move(moved);
      for (auto& [fd, path] : open_) path = within(path, from, to, exchange);
      folders_.push_back(FolderMove{from, to, exchange});
      return r;
    }
    std::optional<std::string> replaced;
    auto it = names_.find(to);
    if (it != names_.end() && !it->second.durable) {
      replaced = it->second.replaced;  // still the file before it, after a crash
    } else if (auto old = ReadFile(to)) {
      replaced = std::move(*old);
    }
    auto r = FileSystem::rename(from, to, flags);
    if (!r) return r;
    Name n = names_.contains(from) ? names_[from] : Name{.synced = fileSize(to)};
    names_.erase(from);
    n.durable = false;
    n.replaced = std::move(replaced);
    names_[to] = std::move(n);
    return r;
  }
  Result<void> syncFolder(const std::filesystem::path& dir) override {
    if (int e = faulted("syncFolder", dir)) return std::unexpected(SystemError("syncing " + dir.string(), e));
    auto s = FileSystem::syncFolder(dir);
    if (!s) return s;
    std::lock_guard g(mu_);
    for (auto& [path, n] : names_) {
      if (path.parent_path() == dir) {
        n.durable = true;
        n.replaced.reset();
      }
    }
    for (FolderMove& m : folders_) {
      if (m.to.parent_path() == dir) m.durable = true;
    }
    return s;
  }
  // The tests keep all their files on one disk: everything written is on it now.
  Result<void> syncDisk(int fd) override {
    if (int e = faulted("syncDisk", {})) return std::unexpected(SystemError("sync", e));
    auto s = FileSystem::syncDisk(fd);
    if (!s) return s;
    std::lock_guard g(mu_);
    for (auto& [path, n] : names_) {
      n = Name{.synced = fileSize(path), .durable = true};
    }
    for (FolderMove& m : folders_) m.durable = true;
    return s;
  }
  void remove(const std::filesystem::path& path) override {
    FileSystem::remove(path);
    std::lock_guard g(mu_);
    names_.erase(path);
  }

  // What a power cut now would leave: names not yet durable go (or show the file they replaced),
  // files keep only their synced bytes, and folders renamed since their folder was synced go back.
  void forgetUnsynced() {
    std::lock_guard g(mu_);
    for (auto& [path, n] : names_) {
      std::error_code ec;
      if (!n.durable) {
        if (n.replaced) {
          std::ofstream(path, std::ios::binary | std::ios::trunc) << *n.replaced;
        } else {
          std::filesystem::remove(path, ec);
        }
      } else {
        std::filesystem::resize_file(path, n.synced, ec);
      }
    }
    names_.clear();
    for (auto m = folders_.rbegin(); m != folders_.rend(); ++m) {
      if (m->durable) continue;
      if (m->exchange) {
        (void)FileSystem::rename(m->to, m->from, RENAME_EXCHANGE);
      } else {
        (void)FileSystem::rename(m->to, m->from);
      }
    }
    folders_.clear();
  }

 private:
  struct Name {
    uintmax_t synced = 0;                 // bytes on disk at the last sync
    bool durable = false;                 // the name itself survives a crash
    std::optional<std::string> replaced;  // the file this name replaced, while not durable
  };
  struct FolderMove {
    std::filesystem::path from, to;
    bool exchange = false;
    bool durable = false;  // its folder synced since
  };
  // path after from was renamed to to (or the two exchanged).
  static std::filesystem::path within(const std::filesystem::path& path, const std::filesystem::path& from,
                                      const std::filesystem::path& to, bool exchange) {
    auto under = [&](const std::filesystem::path& dir) {
      auto rel = path.lexically_relative(dir);
      if (rel.empty() || *rel.begin() == "..") return std::optional<std::filesystem::path>();
      return std::optional(rel == "." ? std::filesystem::path() : rel);
    };
    auto join = [](const std::filesystem::path& dir, const std::filesystem::path& rel) {
      return rel.empty() ? dir : dir / rel;
    };
    if (auto rel = under(from)) return join(to, *rel);
    if (exchange) {
      if (auto rel = under(to)) return join(from, *rel);
    }
    return path;
  }
  int faulted(std::string_view call, const std::filesystem::path& path) {
    return fault ? fault(call, path) : 0;
  }
  static uintmax_t fileSize(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
  }
  FileSystem* was_;
  std::mutex mu_;
  std::map<int, std::filesystem::path> open_;       // guarded by mu_
  std::map<std::filesystem::path, Name> names_;    // guarded by mu_
  std::vector<FolderMove> folders_;                 // guarded by mu_, in the order made
};

}  // namespace ambervale::testing
