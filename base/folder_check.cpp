#include "base/folder_check.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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
  // The nearest part of the path that is there: what a folder yet to be made would lie on.
  fs::path at = path.lexically_normal();
  struct statfs sf {};
  struct stat st {};
  while (::statfs(at.c_str(), &sf) != 0 || ::stat(at.c_str(), &st) != 0) {
    if (!at.has_relative_path()) return {};
    at = at.parent_path();
  }
  if (const char* kind = kernelFileSystem(sf, st.st_dev)) return refused(kind, path);
  return {};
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
