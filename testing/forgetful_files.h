// A file system for crash tests, after leveldb's fault-injection env: it passes every call to the
// real one and keeps track of what a power cut would lose, so forgetUnsynced() can undo it. A
// file keeps only the bytes it had at its last sync; a name made (created or renamed into place)
// in a folder not synced since is gone, and a file it replaced comes back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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

  Result<int> create(const std::filesystem::path& path, mode_t mode) override {
    auto fd = FileSystem::create(path, mode);
    if (!fd) return fd;
    std::lock_guard g(mu_);
    open_[*fd] = path;
    names_[path] = Name{};
    return fd;
  }
  Result<void> sync(int fd) override {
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
    return FileSystem::close(fd);
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::optional<std::string> replaced;
    {
      std::lock_guard g(mu_);
      auto it = names_.find(to);
      if (it != names_.end() && !it->second.durable) {
        replaced = it->second.replaced;  // still the file before it, after a crash
      } else if (auto old = ReadFile(to)) {
        replaced = std::move(*old);
      }
    }
    auto r = FileSystem::rename(from, to);
    if (!r) return r;
    std::lock_guard g(mu_);
    Name n = names_.contains(from) ? names_[from] : Name{.synced = fileSize(to)};
    names_.erase(from);
    n.durable = false;
    n.replaced = std::move(replaced);
    names_[to] = std::move(n);
    return r;
  }
  Result<void> syncFolder(const std::filesystem::path& dir) override {
    auto s = FileSystem::syncFolder(dir);
    if (!s) return s;
    std::lock_guard g(mu_);
    for (auto& [path, n] : names_) {
      if (path.parent_path() == dir) {
        n.durable = true;
        n.replaced.reset();
      }
    }
    return s;
  }
  void remove(const std::filesystem::path& path) override {
    FileSystem::remove(path);
    std::lock_guard g(mu_);
    names_.erase(path);
  }

  // What a power cut now would leave: names not yet durable go (or show the file they replaced),
  // and files keep only their synced bytes.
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
  }

 private:
  struct Name {
    uintmax_t synced = 0;                 // bytes on disk at the last sync
    bool durable = false;                 // the name itself survives a crash
    std::optional<std::string> replaced;  // the file this name replaced, while not durable
  };
  static uintmax_t fileSize(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
  }
  FileSystem* was_;
  std::mutex mu_;
  std::map<int, std::filesystem::path> open_;       // guarded by mu_
  std::map<std::filesystem::path, Name> names_;    // guarded by mu_
};

}  // namespace ambervale::testing
