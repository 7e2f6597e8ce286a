/*
 * Finds the OAuth client id and secret to sign in with, and makes random URL-safe strings.
 * LoadCredentials tries the client built in, then the environment, then the file at the given
 * path, and the first source with a client id wins. The file's bytes go through ParseClientSecret,
 * which accepts only a client under "installed".
 */
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/error.h"
#include "base/file.h"
#include "google/oauth.h"

// A build may carry an OAuth client (CMake cache variables, empty by default).
#ifndef AMBERVALE_BUILD_CLIENT_ID
#define AMBERVALE_BUILD_CLIENT_ID ""
#endif
#ifndef AMBERVALE_BUILD_CLIENT_SECRET
#define AMBERVALE_BUILD_CLIENT_SECRET ""
#endif

namespace ambervale::google {

Result<Credentials> LoadCredentials(const std::filesystem::path& path) {
  if (std::string_view(AMBERVALE_BUILD_CLIENT_ID) != "") {
    return Credentials{AMBERVALE_BUILD_CLIENT_ID, AMBERVALE_BUILD_CLIENT_SECRET};
  }
  if (const char* id = std::getenv("AMBERVALE_CLIENT_ID"); id && *id) {
    // The secret is optional: an unset one becomes empty text, since a std::string must not be
    // built from a null pointer.
    const char* secret = std::getenv("AMBERVALE_CLIENT_SECRET");
    return Credentials{id, secret ? secret : ""};
  }
  auto bytes = ReadFile(path);
  if (!bytes) {
    // A missing file is success with empty credentials; other read errors go back to the caller.
    if (const Errno* e = As<Errno>(bytes.error()); e && e->code == ENOENT) return Credentials{};
    return Fail(bytes.error());
  }
  return ParseClientSecret(*bytes);
}

Result<Credentials> ParseClientSecret(std::string_view bytes) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return Fail("not a client_secret.json: {}", Error(e.what()));
  }
  if (!j.is_object()) {
    return Fail("not a client_secret.json: {}", Error("the file does not hold a JSON object"));
  }
  auto text = [](const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto it = j.find("installed"); it != j.end() && it->is_object()) {
    if (std::string id = text(*it, "client_id"); !id.empty()) {
      return Credentials{id, text(*it, "client_secret")};
    }
  }
  // Looked at last, so a file holding both kinds still yields its installed client.
  if (j.contains("web")) return Fail("that is a web application client; create one of type Desktop app");
  return Fail("no OAuth client in that file");
}

// 24 bytes fill exactly 32 Base64 characters, so no padding is needed.
std::string RandomState() { return Base64URL(RandomBytes(24)); }

}  // namespace ambervale::google
