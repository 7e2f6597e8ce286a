#include "internal/keychain/keychain.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/file.h"

namespace ambervale::keychain {

namespace {

namespace fs = std::filesystem;

// Two token refreshes may save one item at once; they must not share its temporary file.
std::mutex& SaveLock(const Item& it) {
  static std::mutex registryMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;  // guarded by registryMu
  std::string key = it.Service + '\0' + it.Account + '\0' + it.File;
  std::lock_guard lock(registryMu);
  auto& m = locks[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

Result<std::optional<std::string>> ReadSecretFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (const Errno* e = As<Errno>(bytes.error()); e && e->code == ENOENT) return std::nullopt;
    return Fail(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> WriteSecretFile(const std::string& path, std::string_view secret) {
  if (path.empty()) return Fail("nowhere to keep it");
  fs::path p(path);
  if (p.has_parent_path()) {
    if (auto r = MakeDirs(p.parent_path(), 0700); !r) return r;
  }
  // A fresh exclusive temporary (never an old one or a planted link), and the folder synced: a
  // token that a crash took back would sign the account out.
  return WriteFileAtomic(p, secret, {.mode = 0600, .tempPrefix = "." + p.filename().string() + ".tmp-"});
}

}  // namespace

Result<std::optional<std::string>> Item::Load() const {
  if (FileOnly) return ReadSecretFile(File);
  auto got = secret_service::Get(Service, Account);
  if (got) return std::optional<std::string>(std::move(*got));
  if (!Is(got.error(), kNotInKeychain)) return Fail(got.error());
  auto file = ReadSecretFile(File);
  if (!file || !*file) return file;
  // Move the secret into the keychain; when it refuses, the file stays for the next try.
  if (secret_service::Set(Service, Account, **file)) ::unlink(File.c_str());
  return file;
}

Result<void> Item::Save(std::string_view secret) const {
  std::lock_guard lock(SaveLock(*this));
  if (FileOnly) return WriteSecretFile(File, secret);
  if (auto r = secret_service::Set(Service, Account, secret); !r) return r;
  if (!File.empty()) ::unlink(File.c_str());
  return {};
}

Result<void> Item::Remove() const {
  std::optional<Error> noted;
  if (!FileOnly) {
    auto r = secret_service::Del(Service, Account);
    if (!r && !Is(r.error(), kNotInKeychain)) noted = r.error();
  }
  if (!File.empty() && ::unlink(File.c_str()) != 0 && errno != ENOENT && !noted) {
    noted = SystemError("removing " + File, errno);
  }
  if (noted) return Fail(*noted);
  return {};
}

}  // namespace ambervale::keychain
