// Mailboxes inside Takeout archives, read with libarchive straight from the archive file; internal
// to takeout/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "takeout/takeout.h"

namespace ambervale::takeout {

// An archive entry that the listing found.
struct ArchiveEntry {
  std::string name;  // as the archive spells it; the key that opening matches exactly
  int64_t size = 0;  // uncompressed size as the archive records it
};

// Every entry of a ZIP file in the order of its directory. Fails with "<file name>: <why>".
Result<void> listZip(const fs::path& path, const std::function<void(const ArchiveEntry&)>& fn);
// Every entry of a gzip-compressed tar file; anything that is not gzip around tar fails with
// "<file name>: <why>".
Result<void> listTar(const fs::path& path, const std::function<void(const ArchiveEntry&)>& fn);

// The bytes of the entry named exactly name, read from the archive as they are asked for; the
// archive stays open until the stream is closed. "<name> is no longer in <path>" when it is gone.
Result<std::unique_ptr<Stream>> openZip(const fs::path& path, const std::string& name);
Result<std::unique_ptr<Stream>> openTar(const fs::path& path, const std::string& name);

}  // namespace ambervale::takeout
