// Whether a folder a person chose can take the files of an archive.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ambervale {

// Whether an existing folder can take files made by this process: refuses the file system's root
// ("%s is the root of the file system, not a folder for an archive"), the kernel's own file systems
// such as proc and sysfs ("%s is on the system's %s file system, which holds no files") and a
// folder this process may not write ("%s is not a folder ambervale may write to").
Result<void> FolderForFiles(const std::filesystem::path& folder);

// Whether a path lies outside the kernel's own file systems (proc, sysfs, /dev's devices and the
// like), whose "files" are the system's state, secrets included, never a person's files:
// "%s is on the system's %s file system, which holds no files". Judged by every folder the path
// passes through, its links followed one by one (a way through /proc, as /proc/self/cwd, is
// refused wherever it leads); a path not there yet is judged by the nearest folder above it that is.
Result<void> OffKernelFileSystems(const std::filesystem::path& path);

}  // namespace ambervale
