/*
 * Stores, reads and deletes one secret per service and account through libsecret's blocking calls.
 * Get, Set and Del share Schema() and one pattern: the call fills a raw GError pointer,
 * ErrorHolder takes ownership of it, and Failure() turns it into the text callers see. A missing
 * item is reported as kNotInKeychain and not as a failure of the service, because Item::Load and
 * Item::Remove handle the two differently.
 */
#include <libsecret/secret.h>

#include <memory>

#include "internal/keychain/keychain.h"

namespace ambervale::keychain {

const Error kNotInKeychain = Error::Sentinel("not in the keychain");

namespace secret_service {

namespace {

const SecretSchema* Schema() {
  // Items are matched by their two attributes alone, not by the schema name libsecret adds.
  static const SecretSchema schema = {
      "org.ambervale.Token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorHolder = std::unique_ptr<GError, GErrorFree>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

Error Failure(GError* e) {
  // Without a GError the result is "keychain: OSStatus (-1)"; Set can get here that way when the
  // store call returns false.
  std::string msg = e && e->message && *e->message ? e->message : "OSStatus";
  return Errorf("keychain: {} ({})", msg, e ? e->code : -1);
}

}  // namespace

Result<std::string> Get(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  // The attributes are name and value pairs closed by nullptr; libsecret reads arguments until it
  // meets that end.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      Schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  ErrorHolder err(raw);
  if (err) return Fail(Failure(err.get()));
  // A lookup that matches nothing returns null without an error, so the error has to be checked
  // first.
  if (!value) return Fail(kNotInKeychain);
  gsize len = 0;
  const gchar* data = secret_value_get(value.get(), &len);
  // The length is passed so that a secret with a NUL byte comes back whole.
  return std::string(data ? data : "", len);
}

Result<void> Set(const std::string& service, const std::string& account,
                 std::string_view secret) {
  // The size is given because a string_view need not end in NUL and the secret may contain one.
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), gssize(secret.size()), "text/plain"));
  std::string label = "ambervale token for " + account;
  GError* raw = nullptr;
  // Storing replaces an item with the same attributes, so a second save updates in place.
  gboolean ok = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value.get(), nullptr, &raw,
                                                  "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
  ErrorHolder err(raw);
  if (!ok || err) return Fail(Failure(err.get()));
  return {};
}

Result<void> Del(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(Schema(), nullptr, &raw, "service",
                                                service.c_str(), "account", account.c_str(),
                                                nullptr);
  ErrorHolder err(raw);
  if (err) return Fail(Failure(err.get()));
  // False without an error means that no item matched.
  if (!removed) return Fail(kNotInKeychain);
  return {};
}

}  // namespace secret_service
}  // namespace ambervale::keychain
