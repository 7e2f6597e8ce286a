#include "base/folder_check.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace ambervale {

namespace fs = std::filesystem;

namespace {
// The file systems the kernel fills itself: a folder in one can be listed but never hold files.
const char* kernelFileSystem(const fs::path& folder) {
  struct statfs sf {};
  if (::statfs(folder.c_str(), &sf) != 0) return nullptr;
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
  return nullptr;
}
}  // namespace

Result<void> FolderForFiles(const fs::path& folder) {
  const fs::path clean = folder.lexically_normal();
  if (clean == clean.root_path()) {
    return Fail("{} is the root of the file system, not a folder for an archive", folder.string());
  }
  if (const char* kind = kernelFileSystem(folder)) {
    return Fail("{} is on the system's {} file system, which holds no files", folder.string(), kind);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Fail("{} is not a folder ambervale may write to", folder.string());
  }
  return {};
}

}  // namespace ambervale
