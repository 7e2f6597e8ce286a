// Contacts and other contacts with their photos kept current in the archive, pass by pass with the
// People API's sync tokens, and the two vCard files rewritten when something changed.
#include <filesystem>
#include <set>
#include <unordered_set>

#include "base/system_words.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/sync/paging.h"
#include "google/gmail_records.h"

namespace ambervale::engine {

namespace {

// One row ties together the kind the store is given, the phase shown in the status, the store key
// of the sync token and the file looked for in the archive folder.
struct ContactKind {
  const char* kind;
  const char* phase;
  const char* key;
  const char* file;
  const char *one, *many;  // the log's nouns
};
// The order matters: syncContacts works through the rows from the top, and kindOf falls back to
// the first.
constexpr ContactKind kContactKinds[] = {
    {"contact", "Contacts", "syncToken.contact", "contacts.vcf", "contact", "contacts"},
    {"other", "Other contacts", "syncToken.other", "other-contacts.vcf", "other contact", "other contacts"},
};

const ContactKind& kindOf(std::string_view kind) {
  for (const auto& k : kContactKinds) {
    if (kind == k.kind) return k;
  }
  return kContactKinds[0];
}

// Any failure to look the file up counts as missing.
bool missing(const std::filesystem::path& p) {
  // The error_code overload reports a failed lookup in ec instead of throwing.
  std::error_code ec;
  return !std::filesystem::exists(p, ec) || ec;
}

}  // namespace

// Hands out a shared snapshot, so a caller can go on reading its map after syncContacts has put a
// newer one in place. Before the first groups arrive it is an empty map, never null, which lets
// callers dereference it directly.
std::shared_ptr<const std::map<std::string, std::string>> Account::groups() const {
  std::lock_guard l(groupsMu_);
  if (groups_) return groups_;
  static const auto none = std::make_shared<const std::map<std::string, std::string>>();
  return none;
}

// Groups are read first because the vCards are written with them. The first failure ends the pass,
// so when contacts fail, other contacts are not read until the next one.
Result<void> Account::syncContacts(const Context& ctx) {
  auto groups = client_->ContactGroups(ctx);
  if (!groups) return std::unexpected(groups.error());
  {
    // The map is built before the lock is taken, so readers in groups() wait only for a pointer to
    // change.
    auto next = std::make_shared<const std::map<std::string, std::string>>(std::move(*groups));
    std::lock_guard l(groupsMu_);
    groups_ = std::move(next);
  }
  for (const ContactKind& k : kContactKinds) {
    auto token = store_->Get(k.key);
    if (!token) return std::unexpected(token.error());
    PeopleReader read = [this, &k](const Context& c, std::string_view sync, std::string_view page) {
      // The string_view makes this compare the text; two const char* would compare addresses.
      return std::string_view(k.kind) == "other" ? client_->OtherContacts(c, sync, page)
                                                  : client_->Contacts(c, sync, page);
    };
    auto changed = contactsPass(ctx, k.kind, read, *token);
    // As with calendars, an expired token leads to one full read in the same pass.
    if (!changed && changed.error().is(google::kSyncTokenExpired)) changed = contactsPass(ctx, k.kind, read, "");
    if (!changed) return std::unexpected(changed.error());
    // Each kind is judged alone: 2 changed contacts and no changed other contacts rewrite
    // contacts.vcf and leave an existing other-contacts.vcf as it is.
    if (*changed > 0 || missing(store_->Dir() / k.file)) {
      auto written = store_->WriteVCards(k.kind, *this->groups());
      if (!written) return std::unexpected(written.error());
    }
  }
  return {};
}

// Returns how many contacts were saved or deleted. The token is stored only after every page has
// been handled, so a failed pass is repeated from the old token; an empty token asks for
// everything.
Result<int> Account::contactsPass(const Context& ctx, std::string_view kind, const PeopleReader& read,
                                  std::string_view token) {
  const ContactKind& k = kindOf(kind);
  std::set<std::string> seen;
  int changes = 0;
  auto nextSync = readPages(
      [&] { sideProgress(&AccountStatus::Contacts, k.phase, static_cast<int64_t>(seen.size())); },
      [&](std::string_view page) { return read(ctx, token, page); },
      [&](const google::People& got) -> Result<void> {
        for (const std::string& raw : got.people) {
          auto p = google::DecodePerson(raw);
          if (!p || p->resourceName.empty()) continue;
          seen.insert(p->resourceName);
          // A deleted contact arrives as a record with this mark. Its photo is cleared only once
          // the contact's own deletion has succeeded, and a failure of either ends the pass.
          if (p->metadata.deleted) {
            auto r = store_->DeleteContact(p->resourceName);
            if (r) r = store_->SavePhoto(p->resourceName, "", std::nullopt);
            if (!r) return r;
          } else {
            if (auto r = store_->SaveContact(kind, raw); !r) return r;
            contactPhoto(ctx, p->resourceName, raw);
          }
          ++changes;
        }
        return {};
      });
  if (!nextSync) return std::unexpected(nextSync.error());
  // Contacts not seen may be deleted only after a full read; a token read names just the changed
  // ones.
  if (token.empty()) {
    auto removed = store_->DeleteContactsExcept(kind, seen);
    if (!removed) return std::unexpected(removed.error());
    changes += *removed;
  } else if (changes > 0) {
    log(counted(changes, k.one, k.many) + " changed");
  }
  if (auto r = store_->Set(k.key, *nextSync); !r) return std::unexpected(r.error());
  return changes;
}

// Compares the photo address in the person record with the stored one and downloads only when they
// differ. Nothing is returned, so a photo that fails never fails the contacts pass.
void Account::contactPhoto(const Context& ctx, const std::string& resourceName, std::string_view person) {
  auto [wanted, stored] = store_->PhotoURL(person);
  if (wanted == stored) return;
  // The contact no longer has a photo, so the stored one is cleared without a download.
  if (wanted.empty()) {
    (void)store_->SavePhoto(resourceName, "", std::nullopt);
    return;
  }
  auto bytes = client_->Photo(ctx, wanted);
  if (!bytes) return;  // kept as it is; the next pass that meets the contact tries again
  (void)store_->SavePhoto(resourceName, wanted, std::move(*bytes));
}

// Writes only the "contact" kind, with the groups of the last syncContacts, or none if it has not
// run yet. A failure is logged, not returned.
void Account::writeContacts() {
  if (auto r = store_->WriteVCards("contact", *groups()); !r) log("contacts.vcf: " + Worded(r.error()));
  refreshCounts();
}

}  // namespace ambervale::engine
