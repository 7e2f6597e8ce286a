// The contacts face of an account's store: the people of the address book ("contact") and of the
// other contacts ("other") as the provider gives them, their photos, the app's list of them and
// the vCard files written from them.
//
// The person JSON is stored as given, with the name and e-mails the list sorts and filters by
// beside it; the cards and the photo addresses are read from it. Every method follows the store's
// lock rule (store.h).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "archive/contacts/vcard.h"

namespace ambervale::archive {

class ContactStore {
 public:
  virtual ~ContactStore() = default;

  // Stores the person JSON as given under kind ("contact" or "other"), keyed by its resourceName;
  // fails, storing nothing, when the text is not a person.
  virtual Result<void> SaveContact(std::string_view kind, std::string_view person) = 0;
  // Deletes the contact row (its photo row stays); an absent row is no error.
  virtual Result<void> DeleteContact(std::string_view resourceName) = 0;
  // Deletes every contact of kind whose resource name is not in keep; the number deleted.
  virtual Result<int> DeleteContactsExcept(std::string_view kind, const std::set<std::string>& keep) = 0;
  // The stored person texts of kind, by name without regard to ASCII case, then resource name.
  virtual Result<std::vector<std::string>> Contacts(std::string_view kind) = 0;
  // The photo address the person should have (first primary custom photo, else the last custom
  // one, else "") and the address of the stored photo; two empty texts for undecodable JSON.
  virtual std::pair<std::string, std::string> PhotoURL(std::string_view person) = 0;
  // Stores the contact's photo downloaded from url; with no picture, deletes the photo row.
  virtual Result<void> SavePhoto(std::string_view resourceName, std::string_view url,
                                 const std::optional<std::string>& picture) = 0;
  // The app's contact list: contacts of kind "contact", named ones first, filtered by the
  // lower-cased query as a substring of name, e-mails, phone and organization.
  virtual Result<std::vector<ContactRow>> ContactRows(std::string_view query) = 0;
  // The stored person text and photo bytes (empty when none); "no contact <name>" when absent.
  virtual Result<std::pair<std::string, std::string>> Contact(std::string_view resourceName) = 0;
  // Writes contacts.vcf, or other-contacts.vcf for kind "other", atomically, one card at a time;
  // the number of stored contacts of kind. groupNames maps contact groups to shown names.
  virtual Result<int> WriteVCards(std::string_view kind, const std::map<std::string, std::string>& groupNames) = 0;
  // The bytes of other-contacts.vcf when kind is "other", else of contacts.vcf; a missing file
  // fails with an Errno payload of ENOENT.
  virtual Result<std::string> VCards(std::string_view kind) = 0;
};

}  // namespace ambervale::archive
