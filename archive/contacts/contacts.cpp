// Contacts, their photos and the vCard files of an account.
#include "archive/contacts/vcard_json.h"
#include "archive/db.h"
#include "archive/store_impl.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

namespace jf = jsonfield;

namespace {

// The columns SaveContact pulls out of a person.
struct StoredPerson {
  // The e-mail values are joined by single spaces into one text, which the list later searches and
  // splits.
  std::string resourceName, etag, name, emails;
};

// Reads the sortable and searchable columns out of a person. A single field of the wrong type,
// even in a later name or e-mail, fails the whole decode, so SaveContact stores nothing for it.
Result<StoredPerson> decodeStored(std::string_view text) {
  jf::Json root;
  if (!jf::parseObject(text, root)) return Fail("decoding person: not a JSON object");
  StoredPerson p;
  bool first = true;
  bool firstEmail = true;
  bool ok = jf::str(root, "resourceName", p.resourceName) && jf::str(root, "etag", p.etag) &&
            jf::list(root, "names",
                     [&](const jf::Json& n) {
                       std::string d;
                       if (!jf::str(n, "displayName", d)) return false;
                       // The first entry decides even when its display name is empty. The flag is
                       // needed because testing p.name for emptiness would let a second name take
                       // over.
                       if (first) p.name = d;
                       first = false;
                       return true;
                     }) &&
            jf::list(root, "emailAddresses", [&](const jf::Json& e) {
              std::string v;
              if (!jf::str(e, "value", v)) return false;
              if (!firstEmail) p.emails += ' ';
              p.emails += v;
              firstEmail = false;
              return true;
            });
  if (!ok) return Fail("decoding person: a field has the wrong type");
  return p;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ContactRow& r) {
  j = {{"resourceName", r.resourceName}, {"name", r.name},   {"emails", r.emails},
       {"phone", r.phone},               {"organization", r.organization}, {"photo", r.photo}};
}

// Goes through the ordered version's text so that the field names are listed in one place. The key
// order is not kept, as plain json sorts its keys.
void to_json(nlohmann::json& j, const ContactRow& r) {
  nlohmann::ordered_json o;
  to_json(o, r);
  j = nlohmann::json::parse(o.dump());
}

// Decodes before taking the lock, so bad input is turned away without touching the database. The
// resource name alone is the key: saving a known name under another kind moves the row to that
// kind instead of adding a second one.
Result<void> StoreImpl::SaveContact(std::string_view kind, std::string_view person) {
  auto p = decodeStored(person);
  if (!p) return std::unexpected(p.error());
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(
      db_,
      "INSERT INTO contacts (resource_name, kind, etag, person, name, emails, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(resource_name) DO UPDATE SET kind = excluded.kind, "
      "etag = excluded.etag, person = excluded.person, name = excluded.name, "
      "emails = excluded.emails, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  // The values must follow the column order of the INSERT. The person text goes in exactly as
  // received, not re-serialized.
  st->bindAll(p->resourceName, kind, p->etag, person, p->name, p->emails, now());
  return st->run();
}

Result<void> StoreImpl::DeleteContact(std::string_view resourceName) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "DELETE FROM contacts WHERE resource_name = ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, resourceName);
  return st->run();
}

// Lists the names first and closes that scope before deleting, because DeleteContact takes the
// lock itself. The deletes run one by one, and the first failure ends the loop without undoing the
// earlier ones.
Result<int> StoreImpl::DeleteContactsExcept(std::string_view kind, const std::set<std::string>& keep) {
  std::vector<std::string> names;
  std::optional<Error> listingErr;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, "SELECT resource_name FROM contacts WHERE kind = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, kind);
    // A listing that breaks off is remembered, not returned at once: the names read so far are
    // still handled, and the error is reported after them in place of the count.
    if (auto walked = st->rows([&] { names.push_back(st->text(0)); }); !walked) listingErr = walked.error();
  }
  int n = 0;
  for (const auto& name : names) {
    if (keep.contains(name)) continue;
    if (auto d = DeleteContact(name); !d) return std::unexpected(d.error());
    ++n;
  }
  if (listingErr) return std::unexpected(*listingErr);
  return n;
}

Result<std::vector<std::string>> StoreImpl::Contacts(std::string_view kind) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_,
                              "SELECT person FROM contacts WHERE kind = ? "
                              "ORDER BY name COLLATE NOCASE, resource_name");
  if (!st) return std::unexpected(st.error());
  st->bind(1, kind);
  return st->texts();
}

// Gives the wanted address from the JSON and the stored one from the database, so a caller can
// compare them to see whether a download is due. A lock or query failure looks the same as having
// no stored photo.
std::pair<std::string, std::string> StoreImpl::PhotoURL(std::string_view person) {
  jf::Json root;
  if (!jf::parseObject(person, root)) return {};
  std::string resourceName, wanted;
  bool done = false;
  bool ok = jf::str(root, "resourceName", resourceName) &&
            jf::list(root, "photos", [&](const jf::Json& p) {
              std::string url;
              bool isDefault = false, primary = false;
              const jf::Json* meta = nullptr;
              if (!jf::str(p, "url", url) || !jf::boolean(p, "default", isDefault) ||
                  !jf::object(p, "metadata", meta))
                return false;
              if (meta && !jf::boolean(*meta, "primary", primary)) return false;
              // Once a primary is found, later entries are still type-checked above but no longer
              // chosen. With custom photos A, B (primary) and C the result is B; with no primary
              // among them it is C, the last.
              if (done || isDefault || url.empty()) return true;
              wanted = url;
              if (primary) done = true;
              return true;
            });
  if (!ok) return {};
  std::string stored;
  if (auto l = lock()) {
    if (auto st = db::Stmt::Prepare(db_, "SELECT url FROM contact_photos WHERE resource_name = ?")) {
      st->bind(1, resourceName);
      if (auto row = st->step(); row && *row) stored = st->text(0);
    }
  }
  return {wanted, stored};
}

Result<void> StoreImpl::SavePhoto(std::string_view resourceName, std::string_view url,
                              const std::optional<std::string>& picture) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  // Only an absent picture deletes the row; a present but empty string goes on to the insert.
  if (!picture) {
    auto st = db::Stmt::Prepare(db_, "DELETE FROM contact_photos WHERE resource_name = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, resourceName);
    return st->run();
  }
  auto st = db::Stmt::Prepare(db_,
                              "INSERT INTO contact_photos (resource_name, url, data) VALUES (?, ?, ?) "
                              "ON CONFLICT(resource_name) DO UPDATE SET url = excluded.url, "
                              "data = excluded.data");
  if (!st) return std::unexpected(st.error());
  st->bind(1, resourceName).bind(2, url).bindBlob(3, *picture);
  return st->run();
}

// Works in two phases: rows are copied under the lock, then parsed, named and filtered without it.
// Filtering happens here and not in SQL because phone and organization exist only inside the
// person JSON.
Result<std::vector<ContactRow>> StoreImpl::ContactRows(std::string_view query) {
  struct Raw {
    ContactRow row;
    std::string person;
  };
  std::vector<Raw> raws;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    // Unnamed rows go last, in resource-name order so the list is stable.
    auto st = db::Stmt::Prepare(
        db_,
        "SELECT c.resource_name, c.name, c.emails, c.person, "
        "EXISTS(SELECT 1 FROM contact_photos p WHERE p.resource_name = c.resource_name) "
        "FROM contacts c WHERE c.kind = 'contact' "
        "ORDER BY c.name = '', c.name COLLATE NOCASE, c.resource_name");
    if (!st) return std::unexpected(st.error());
    if (auto walked = st->rows([&] {
      Raw r;
      r.row.resourceName = st->text(0);
      r.row.name = st->text(1);
      r.row.emails = st->text(2);
      r.person = st->text(3);
      r.row.photo = st->int64(4) != 0;
      raws.push_back(std::move(r));
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  // The query and the searched text go through the same lower-casing, so they match regardless of
  // case. A query of blanks becomes empty and filters nothing.
  std::string q = ToLowerUnicode(TrimSpace(query));
  std::vector<ContactRow> out;
  for (auto& r : raws) {
    jf::Json root;
    if (jf::parseObject(r.person, root)) {
      std::string phone, org;
      bool firstPhone = true, firstOrg = true;
      bool ok = jf::list(root, "phoneNumbers",
                         [&](const jf::Json& p) {
                           std::string v;
                           if (!jf::str(p, "value", v)) return false;
                           if (firstPhone) phone = v;
                           firstPhone = false;
                           return true;
                         }) &&
                jf::list(root, "organizations", [&](const jf::Json& o) {
                  std::string v;
                  if (!jf::str(o, "name", v)) return false;
                  if (firstOrg) org = v;
                  firstOrg = false;
                  return true;
                });
      // Phone and organization are taken together or not at all: a malformed organization also
      // leaves the phone empty, but the row itself stays in the list.
      if (ok) {
        r.row.phone = phone;
        r.row.organization = org;
      }
    }
    if (r.row.name.empty()) {
      std::string_view email = TrimSpace(r.row.emails);
      email = email.substr(0, email.find(' '));
      if (!r.row.organization.empty()) r.row.name = r.row.organization;
      else if (!email.empty()) r.row.name = std::string(email);
      else if (!r.row.phone.empty()) r.row.name = r.row.phone;
      else r.row.name = "(no name)";
    }
    if (!q.empty()) {
      std::string hay = ToLowerUnicode(r.row.name + " " + r.row.emails + " " + r.row.phone + " " +
                                  r.row.organization);
      if (hay.find(q) == std::string::npos) continue;
    }
    out.push_back(std::move(r.row));
  }
  return out;
}

// Holds one lock over both reads so that the person and photo belong together. A database error on
// the person is reported as "no contact", and one on the photo gives an empty photo.
Result<std::pair<std::string, std::string>> StoreImpl::Contact(std::string_view resourceName) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  std::string person;
  {
    auto st = db::Stmt::Prepare(db_, "SELECT person FROM contacts WHERE resource_name = ?");
    if (!st) return Fail("no contact {}", resourceName);
    st->bind(1, resourceName);
    auto row = st->step();
    if (!row || !*row) return Fail("no contact {}", resourceName);
    person = st->text(0);
  }
  std::string photo;
  if (auto st = db::Stmt::Prepare(db_, "SELECT data FROM contact_photos WHERE resource_name = ?")) {
    st->bind(1, resourceName);
    if (auto row = st->step(); row && *row) photo = st->blob(0);
  }
  return std::pair{std::move(person), std::move(photo)};
}

// Contacts takes and releases the lock itself, and the loop takes it again for each photo, so the
// store is not held while cards are built and written. Contacts saved after the listing are not in
// the file.
Result<int> StoreImpl::WriteVCards(std::string_view kind,
                               const std::map<std::string, std::string>& groupNames) {
  auto persons = Contacts(kind);
  if (!persons) return std::unexpected(persons.error());
  const fs::path path = dir_ / (kind == "other" ? "other-contacts.vcf" : "contacts.vcf");
  if (auto r = MakeDirsIn(dir_, path.parent_path(), 0755); !r) return std::unexpected(r.error());
  auto file = AtomicFile::Create(path);
  if (!file) return std::unexpected(file.error());
  std::string card;
  for (const auto& text : *persons) {
    auto p = vperson::Decode(text);
    // A person that does not decode gets no card but still counts in the returned number.
    if (!p) continue;
    // One photo at a time: a few thousand contacts with pictures would not fit in memory at once.
    std::string photo;
    {
      auto l = lock();
      if (!l) return std::unexpected(l.error());
      auto st = db::Stmt::Prepare(db_, "SELECT data FROM contact_photos WHERE resource_name = ?");
      if (!st) return std::unexpected(st.error());
      st->bind(1, p->resourceName);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) photo = st->blob(0);
    }
    // One buffer serves all cards; clearing it keeps an earlier card from being written again.
    card.clear();
    p->write(card, groupNames, photo);
    if (auto w = file->write(card); !w) return std::unexpected(w.error());
  }
  // The error returns above leave before this commit, so a run that fails halfway does not publish
  // a partial file.
  if (auto c = file->commit(); !c) return std::unexpected(c.error());
  return static_cast<int>(persons->size());
}

}  // namespace ambervale::archive
