/*
 * Turns config.json text into a Config and back, and holds the speed presets, the address rules
 * and the writers for private files. ParseConfig wraps the internal parser, so a JSON exception
 * becomes an ordinary failed Result, and it fills in the default archive. EncodeConfig writes the
 * members in a fixed order and leaves out optional ones that are unset. Address lookup goes
 * through lowerEmail on both sides, so stored spelling is kept while comparison ignores case. Both
 * writers hand the data to WriteFileAtomic and differ in the temporary's name and in whether
 * folders are made.
 */
#include "engine/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/file.h"
#include "base/text.h"

namespace ambervale::engine {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The order matters: SpeedFor falls back to element 0, so the first entry is the preset for empty
// and unknown names.
const Speed kSpeeds[3] = {{"fastest", 1.0, 20}, {"balanced", 0.5, 10}, {"gentle", 0.1, 2}};

const Speed* SpeedNamed(std::string_view name) {
  for (const Speed& s : kSpeeds) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

const Speed& SpeedFor(std::string_view name) {
  const Speed* s = SpeedNamed(name);
  return s ? *s : kSpeeds[0];
}

std::string lowerEmail(std::string_view email) {
  std::string out;
  out.reserve(email.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(email.size());
  const auto* s = reinterpret_cast<const uint8_t*>(email.data());
  // U8_NEXT moves i past one whole sequence, so the loop steps by code point and not by byte; "Ä"
  // is read as two bytes and lower-cased as one character.
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {  // not UTF-8: keep the byte as it is
      out.append(email.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    c = u_tolower(c);
    // Four bytes hold the longest UTF-8 sequence. The lower-case form may take fewer bytes than
    // the original, so the output length can differ from the input's.
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, c, err);
    if (!err) out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

Result<void> checkAddress(std::string_view email) {
  if (email.empty() || email == "." || email == ".." || email.find('/') != std::string_view::npos ||
      email.find('\0') != std::string_view::npos) {
    return Fail("{} is not an address that can name a folder", Quote(email));
  }
  return {};
}

AccountConfig* Config::account(std::string_view email) {
  const std::string want = lowerEmail(email);
  for (AccountConfig& a : Accounts) {
    // The pointer leads into Accounts itself, so adding or removing entries can leave it dangling.
    // With duplicate addresses the first entry wins.
    if (lowerEmail(a.Email) == want) return &a;
  }
  return nullptr;
}

namespace {

// A member read Go's way: missing or null leaves the zero value; the wrong type is an error.
template <class T>
void member(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  // A wrong type makes get throw, and ParseConfig catches it; calling this outside that try block
  // would let the exception escape.
  out = it->get<T>();
}

Result<Config> parse(std::string_view text) {
  Config cfg;
  json j = json::parse(text);
  // The text "null" counts as an empty settings file and gives the defaults.
  if (j.is_null()) return cfg;
  if (!j.is_object()) return Fail("config.json does not hold an object");
  member(j, "archive", cfg.Archive);
  member(j, "speed", cfg.Speed);
  if (auto it = j.find("accounts"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("config.json: accounts is not a list");
    // Set even for an empty list, so EncodeConfig can tell [] from a missing or null member.
    cfg.accountsListed = true;
    for (const json& a : *it) {
      AccountConfig ac;
      if (a.is_null()) {
        // A null entry still takes its place in the list as an account with zero values.
        cfg.Accounts.push_back(ac);
        continue;
      }
      if (!a.is_object()) return Fail("config.json: an account is not an object");
      member(a, "email", ac.Email);
      member(a, "dir", ac.Dir);
      member(a, "paused", ac.Paused);
      member(a, "spam", ac.Spam);
      member(a, "held", ac.Held);
      if (auto b = a.find("backup"); b != a.end() && !b->is_null()) {
        if (!b->is_object()) return Fail("config.json: backup is not an object");
        BackupConfig bc;
        member(*b, "dir", bc.Dir);
        member(*b, "every", bc.Every);
        member(*b, "keep", bc.Keep);
        ac.Backup = bc;
      }
      cfg.Accounts.push_back(std::move(ac));
    }
  }
  return cfg;
}

}  // namespace

Result<Config> ParseConfig(std::string_view text) {
  Result<Config> cfg;
  try {
    cfg = parse(text);
  } catch (const json::exception& e) {
    return Fail("{}", e.what());
  }
  // One test covers a missing, a null and an empty "archive", since all three leave the string
  // empty.
  if (cfg && cfg->Archive.empty()) cfg->Archive = DefaultArchive().string();
  return cfg;
}

std::string EncodeConfig(const Config& cfg) {
  // The ordered type keeps members as inserted, so the statements below fix the layout of the
  // file.
  ordered_json j = ordered_json::object();
  j["archive"] = cfg.Archive;
  if (!cfg.Speed.empty()) j["speed"] = cfg.Speed;
  if (cfg.Accounts.empty() && !cfg.accountsListed) {
    j["accounts"] = nullptr;
  } else {
    ordered_json list = ordered_json::array();
    for (const AccountConfig& a : cfg.Accounts) {
      ordered_json e = ordered_json::object();
      e["email"] = a.Email;
      if (!a.Dir.empty()) e["dir"] = a.Dir;
      if (a.Paused) e["paused"] = true;
      if (a.Backup) {
        e["backup"] = ordered_json{{"dir", a.Backup->Dir}, {"every", a.Backup->Every}, {"keep", a.Backup->Keep}};
      }
      if (a.Spam) e["spam"] = true;
      if (!a.Held.empty()) e["held"] = a.Held;
      list.push_back(std::move(e));
    }
    j["accounts"] = std::move(list);
  }
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw here, and nothing in this function catches it.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<fs::path> DefaultSupport() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // XDG_DATA_HOME counts when it is an absolute path. Failing that, a non-empty HOME or a
  // HomeDir() other than "/" is enough.
  bool named = (data && data[0] == '/') || (home && *home) || HomeDir() != "/";
  if (named) return DataHome() / "ambervale";
  // No home to speak of: a private folder of this user, checked, rather than a shared one.
  return UserPrivateDir("ambervale");
}

fs::path DefaultArchive() { return HomeDir() / "Ambervale"; }

bool tightenSupport(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder fails the S_ISDIR test and its target
  // keeps its mode.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) == 0) return false;
  // The mask can clear bits but not add any: 0755 becomes 0700, and 0550 would become 0500.
  return ::chmod(dir.c_str(), st.st_mode & 0700) == 0;
}

namespace {

}  // namespace

Result<void> writePrivate(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  // A bare file name has an empty parent, so there is no folder to make.
  if (!dir.empty()) {
    if (auto m = MakeDirs(dir, 0700); !m) return m;
  }
  // Each write has a temporary of its own: two at once never share (or remove) one.
  return WriteFileAtomic(path, data, {.mode = 0600, .tempPrefix = "." + path.filename().string() + ".tmp-"});
}

Result<void> writeAtomic(const fs::path& path, std::string_view data) {
  return WriteFileAtomic(path, data, {.mode = 0600, .tempPrefix = ".partial-" + path.filename().string() + "-"});
}

}  // namespace ambervale::engine
