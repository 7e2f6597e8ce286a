#include "base/folder_check.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace ambervale {

namespace fs = std::filesystem;

namespace {
// The file systems the kernel fills itself: a folder in one can be listed but never hold files.
// /dev is told by its device, as devtmpfs calls itself tmpfs.
const char* kernelFileSystem(const struct statfs& sf, dev_t dev) {
  struct Kind {
    decltype(sf.f_type) magic;
    const char* name;
  };
  static constexpr Kind kinds[] = {
      {PROC_SUPER_MAGIC, "proc"},     {SYSFS_MAGIC, "sysfs"},         {DEVPTS_SUPER_MAGIC, "devpts"},
      {DEBUGFS_MAGIC, "debugfs"},     {SECURITYFS_MAGIC, "securityfs"}, {CGROUP_SUPER_MAGIC, "cgroup"},
      {CGROUP2_SUPER_MAGIC, "cgroup2"}, {TRACEFS_MAGIC, "tracefs"},     {BPF_FS_MAGIC, "bpf"},
      {PSTOREFS_MAGIC, "pstore"},     {EFIVARFS_MAGIC, "efivarfs"},   {0x62656570, "configfs"},
      {0x65735543, "fusectl"},        {BINFMTFS_MAGIC, "binfmt_misc"}, {NSFS_MAGIC, "nsfs"},
  };
  for (const auto& k : kinds) {
    if (sf.f_type == k.magic) return k.name;
  }
  // /dev on a file system of its own (not a folder of the root's), and this on it.
  struct stat devs {}, root {};
  if (::stat("/dev", &devs) == 0 && ::stat("/", &root) == 0 && devs.st_dev != root.st_dev && dev == devs.st_dev) {
    return "devices";
  }
  return nullptr;
}

Result<void> refused(const char* kind, const fs::path& path) {
  return Fail("{} is on the system's {} file system, which holds no files", path.string(), kind);
}
}  // namespace

Result<void> OffKernelFileSystems(const fs::path& path) {
  // Judged by every folder the path passes through, its links followed one by one, not by where
  // it ends: /proc/self/cwd or /proc/self/root/tmp lead out of proc again, and a link may lead
  // into it. The first part not there yet ends the walk: what is made there lies on the folder
  // above it.
  std::vector<std::string> todo;  // the parts still to walk, the next one last
  auto push = [&todo](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  std::error_code ec;
  fs::path at = path.is_absolute() ? path.root_path() : fs::current_path(ec);
  if (ec) return {};
  push(path);
  // A folder on its way; /dev itself is passed through (/dev/shm holds files), never ended in.
  auto judge = [&](const fs::path& folder, bool last = false) -> Result<void> {
    struct statfs sf {};
    struct stat st {};
    if (::statfs(folder.c_str(), &sf) != 0 || ::stat(folder.c_str(), &st) != 0) return {};
    const char* kind = kernelFileSystem(sf, st.st_dev);
    if (kind && (last || std::string_view(kind) != "devices")) return refused(kind, path);
    return {};
  };
  if (auto j = judge(at); !j) return j;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();  // at holds no links: its parent is the folder above it
      continue;
    }
    const fs::path next = at / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      // As the kernel, at most 40 links; past them opening the path fails anyway.
      if (++links > 40) break;
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) break;
      target.resize(size_t(n));
      const fs::path to(target);
      if (to.is_absolute()) {
        at = to.root_path();
        if (auto j = judge(at); !j) return j;
      }
      push(to);
      continue;
    }
    at = next;
    if (auto j = judge(at); !j) return j;
  }
  return judge(at, true);
}

Result<void> FolderForFiles(const fs::path& folder) {
  const fs::path clean = folder.lexically_normal();
  if (clean == clean.root_path()) {
    return Fail("{} is the root of the file system, not a folder for an archive", folder.string());
  }
  if (auto k = OffKernelFileSystems(folder); !k) return k;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Fail("{} is not a folder ambervale may write to", folder.string());
  }
  return {};
}

}  // namespace ambervale
