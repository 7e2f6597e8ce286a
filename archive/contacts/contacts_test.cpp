/*
 * Runs the contact calls of Store against a store opened in a temporary directory with a fake
 * clock. Each test builds person JSON, saves it under the kind "contact" or "other", and reads it
 * back as raw text, as list rows or as a vCard file in the store's folder. The text built by
 * Person is both the input and, in several checks, the expected output, since the store hands back
 * the JSON it was given. Photos are saved by resource name, apart from the contact itself, so some
 * tests save or delete the two independently.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

// The ASSERT macros return from the function without a value, so they cannot stand in a helper
// with a result. A failed open is recorded by EXPECT with the error text, and the result is a null
// pointer.
std::shared_ptr<Store> OpenStore(const TempDir& dir, Clock& clock) {
  auto s = Store::Open(dir.path(), clock);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? *s : nullptr;
}

// Pastes the texts in without JSON escaping, so name must hold no quote or backslash, and extra
// must be whole members without a leading comma. An empty name leaves out "names" altogether,
// which is how the tests get a contact without a name.
std::string Person(std::string_view rn, std::string_view name, std::string_view extra = "") {
  std::string j = "{\"resourceName\":\"" + std::string(rn) + "\",\"etag\":\"e1\"";
  if (!name.empty()) j += ",\"names\":[{\"displayName\":\"" + std::string(name) + "\"}]";
  if (!extra.empty()) j += "," + std::string(extra);
  return j + "}";
}

TEST(Contacts, SaveKeepsTheTextAndPullsOutNameAndEmails) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  std::string p = Person("people/1", "Zed", R"("emailAddresses":[{"value":"a@x"},{"value":""},{"value":"b@x"}])");
  ASSERT_TRUE(s->SaveContact("contact", p));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/2", "adam")));
  ASSERT_TRUE(s->SaveContact("other", Person("otherContacts/3", "Bea")));
  auto c = s->Contact("people/1");
  ASSERT_TRUE(c.has_value());
  // The saved text must come back byte for byte; the second half of the pair is the picture, empty
  // here because none was saved.
  EXPECT_EQ(c->first, p);
  EXPECT_EQ(c->second, "");
  auto list = s->Contacts("contact");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // By byte value "Zed" (0x5A) would come before "adam" (0x61), so this position shows that the
  // sort ignores case.
  EXPECT_EQ((*list)[0], Person("people/2", "adam"));  // case does not order
  auto rows = s->ContactRows("");
  ASSERT_TRUE(rows.has_value());
  // Three contacts are stored, but the rows cover only the kind "contact".
  ASSERT_EQ(rows->size(), 2u);
  // The empty middle address still takes its place in the join, which gives two spaces between the
  // others.
  EXPECT_EQ((*rows)[1].emails, "a@x  b@x");

  // A second save replaces the row, also moving it to another kind.
  ASSERT_TRUE(s->SaveContact("other", Person("people/1", "Zed")));
  EXPECT_EQ(s->Contacts("contact")->size(), 1u);
  EXPECT_EQ(s->Contacts("other")->size(), 2u);

  // Here "names" is a text instead of an array, so the save is refused; the lookup of people/9
  // below shows that no row was left behind.
  EXPECT_FALSE(s->SaveContact("contact", R"({"resourceName":"people/9","names":"x"})"));
  EXPECT_FALSE(s->SaveContact("contact", "nope"));
  auto missing = s->Contact("people/9");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no contact people/9");
}

TEST(Contacts, DeleteExceptLeavesOtherKindAndPhotos) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  for (auto rn : {"people/1", "people/2", "people/3"}) ASSERT_TRUE(s->SaveContact("contact", Person(rn, "n")));
  ASSERT_TRUE(s->SaveContact("other", Person("otherContacts/1", "o")));
  ASSERT_TRUE(s->SavePhoto("people/2", "https://p/2", std::string("img")));
  auto n = s->DeleteContactsExcept("contact", {"people/1"});
  ASSERT_TRUE(n.has_value());
  // The result counts the rows removed: three of this kind less the one kept.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(s->Contacts("contact")->size(), 1u);
  EXPECT_EQ(s->Contacts("other")->size(), 1u);
  // The photo row outlives its contact but is reached only through a stored contact.
  ASSERT_TRUE(s->SaveContact("contact", Person("people/2", "back")));
  EXPECT_EQ(s->Contact("people/2")->second, "img");
  // An empty keep list removes the whole kind, here people/1 and the people/2 that was saved
  // again.
  EXPECT_EQ(*s->DeleteContactsExcept("contact", {}), 2);
  EXPECT_TRUE(s->Contacts("contact")->empty());
  // Deleting a contact that is not stored counts as success.
  ASSERT_TRUE(s->DeleteContact("people/absent"));
}

TEST(Contacts, PhotoChoiceAndStoredAddress) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  struct Case {
    const char* photos;
    const char* want;
  };
  // With no primary mark the last usable address wins, a primary one beats a later one, and
  // entries marked default or with an empty address are passed over.
  for (auto c : {Case{R"([{"url":"a"},{"url":"b"}])", "b"},
                 Case{R"([{"url":"a","metadata":{"primary":true}},{"url":"b"}])", "a"},
                 Case{R"([{"url":"d","default":true}])", ""},
                 Case{R"([{"url":""},{"url":"c","default":false}])", "c"}, Case{"[]", ""}}) {
    SCOPED_TRACE(c.photos);
    auto [wanted, stored] = s->PhotoURL(Person("people/1", "n", std::string("\"photos\":") + c.photos));
    EXPECT_EQ(wanted, c.want);
    EXPECT_EQ(stored, "");
  }
  ASSERT_TRUE(s->SavePhoto("people/1", "https://p/1", std::string("x")));
  EXPECT_EQ(s->PhotoURL(Person("people/1", "n")).second, "https://p/1");
  ASSERT_TRUE(s->SavePhoto("people/1", "https://p/1b", std::string()));  // empty is a picture
  EXPECT_EQ(s->PhotoURL(Person("people/1", "n")).second, "https://p/1b");
  // Without a picture and with an empty address, the stored address reads back as empty again.
  ASSERT_TRUE(s->SavePhoto("people/1", "", std::nullopt));
  EXPECT_EQ(s->PhotoURL(Person("people/1", "n")).second, "");
  EXPECT_EQ(s->PhotoURL("not json"), (std::pair<std::string, std::string>{}));
}

TEST(Contacts, ListNamesUnnamedRowsAndFilters) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  // This row has both an organization and a phone number; the organization is expected as its
  // shown name, so it ranks before the phone.
  ASSERT_TRUE(s->SaveContact("contact", Person("people/a", "", R"("organizations":[{"name":"Acme"}],"phoneNumbers":[{"value":"1"}])")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/b", "", R"("emailAddresses":[{"value":" ann@x.org"},{"value":"z@y"}])")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/c", "", R"("phoneNumbers":[{"value":"+49 1"},{"value":"2"}])")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/d", "")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/e", "bob")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/f", "Émile")));
  ASSERT_TRUE(s->SaveContact("other", Person("otherContacts/g", "Alice")));
  ASSERT_TRUE(s->SavePhoto("people/e", "u", std::string("p")));

  auto rows = s->ContactRows("");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r.name);
  // Rows with a name of their own come first. The rest follow, and not in order of their shown
  // text, or "+49 1" would stand before "Acme".
  EXPECT_EQ(names, (std::vector<std::string>{"bob", "Émile", "Acme", "ann@x.org", "+49 1", "(no name)"}));
  EXPECT_TRUE((*rows)[0].photo);
  EXPECT_FALSE((*rows)[1].photo);
  EXPECT_EQ((*rows)[2].phone, "1");
  EXPECT_EQ((*rows)[2].organization, "Acme");

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // The queries cover outer spaces, the "(no name)" placeholder, case folding beyond ASCII, and a
  // query whose parts lie in different fields: "1" is the phone and "Acme" the organization of
  // people/a.
  for (const auto& c : {Case{"  ANN@X ", {"people/b"}}, Case{"no name", {"people/d"}},
                        Case{"éMILE", {"people/f"}}, Case{"1 acme", {"people/a"}}, Case{"zzz", {}}}) {
    SCOPED_TRACE(c.query);
    auto got = s->ContactRows(c.query);
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> ids;
    for (const auto& r : *got) ids.push_back(r.resourceName);
    EXPECT_EQ(ids, c.want);
  }
  // An ordered_json keeps members in the order they were added, so the dump also pins the key
  // order.
  nlohmann::ordered_json j = (*rows)[0];
  EXPECT_EQ(j.dump(), R"({"resourceName":"people/e","name":"bob","emails":"","phone":"","organization":"","photo":true})");
}

TEST(Contacts, WriteVCardsStreamsCardsWithPhotos) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SaveContact("contact", Person("people/2", "Bea")));
  ASSERT_TRUE(s->SaveContact("contact", Person("people/1", "al")));
  // The number in familyName passes the save but makes vperson::Decode fail, so this contact
  // reaches the export and yields no card.
  ASSERT_TRUE(s->SaveContact("contact", R"({"resourceName":"people/3","names":[{"displayName":"Bad","familyName":7}]})"));
  ASSERT_TRUE(s->SavePhoto("people/2", "u", std::string("\xFF\xD8\xFF", 3)));
  auto n = s->WriteVCards("contact", {});
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 3);  // the card that cannot be decoded is counted but not written
  auto text = ReadFile(dir / "contacts.vcf");
  ASSERT_TRUE(text.has_value());
  // The cards come in name order, not in the order saved. N has only its four separators because
  // Person sets no name part but displayName, and the three photo bytes encode to "/9j/".
  EXPECT_EQ(*text,
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:al\r\nUID:people/1\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Bea\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/\r\n"
            "UID:people/2\r\nEND:VCARD\r\n");

  auto other = s->WriteVCards("other", {});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, 0);
  // A kind without contacts still gets its file, with nothing in it.
  EXPECT_EQ(*ReadFile(dir / "other-contacts.vcf"), "");
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
  }
}

TEST(Contacts, FailedVCardWriteKeepsTheOldFile) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SaveContact("contact", Person("people/1", "al")));
  // A folder in the file's place makes the final rename fail.
  std::filesystem::create_directories(dir / "contacts.vcf" / "x");
  auto n = s->WriteVCards("contact", {});
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "writing " + (dir / "contacts.vcf").string() + ": rename: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "contacts.vcf"));
  // The temporary file must be gone after the failure too, not only after a successful write.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
  }
}

}  // namespace
}  // namespace ambervale::archive
