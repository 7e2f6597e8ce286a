/*
 * Runs the client's contact calls against a fake Google server and checks both what is sent and
 * what comes back. Each test builds its own SignedIn, which bundles the fake, its account, a
 * client pointed at it and a context, so no state passes between tests. Within a test the steps do
 * build on one another: contacts created first are changed or deleted later, and a newly set route
 * takes over from the one before. The request log, read through last and calls, shows the exact
 * target, headers and body, and an empty log proves that a call was refused before anything was
 * sent.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/signed_in.h"

namespace ambervale::google {
namespace {

using nlohmann::ordered_json;

// The commas of the field list appear as %2C because query values are percent-encoded. Targets are
// compared as whole texts, so the order of the fields matters too.
const std::string kPersonQuery =
    "personFields=addresses%2Cbiographies%2Cbirthdays%2CcalendarUrls%2CclientData%2C"
    "emailAddresses%2Cevents%2CexternalIds%2CimClients%2Cinterests%2Clocales%2Clocations%2C"
    "memberships%2Cmetadata%2CmiscKeywords%2Cnames%2Cnicknames%2Coccupations%2Corganizations%2C"
    "phoneNumbers%2Cphotos%2Crelations%2CsipAddresses%2Cskills%2Curls%2CuserDefined";

// Whole targets are compared, which also proves that empty tokens are left out instead of being
// sent as empty parameters.
TEST(PeopleResources, ListingsAskForTheirFieldsAndTokens) {
  SignedIn g;
  ASSERT_TRUE(g.client->Contacts(g.ctx, "", ""));
  EXPECT_EQ(g.last().target,
            "/v1/people/me/connections?pageSize=1000&" + kPersonQuery + "&requestSyncToken=true");
  (void)g.client->Contacts(g.ctx, "s1", "p1");
  // Parameters go out in order of name: pageToken comes right after pageSize, and syncToken last.
  EXPECT_EQ(g.last().target, "/v1/people/me/connections?pageSize=1000&pageToken=p1&" +
                                 kPersonQuery + "&requestSyncToken=true&syncToken=s1");
  ASSERT_TRUE(g.client->OtherContacts(g.ctx, "", ""));
  EXPECT_EQ(g.last().target,
            "/v1/otherContacts?pageSize=1000&readMask=emailAddresses%2Cmetadata%2Cnames%2C"
            "phoneNumbers%2Cphotos&requestSyncToken=true");
  // None of the listings above may book units with the limiter.
  EXPECT_EQ(g.client->limiter().booked(), 0);
}

// The first person holds odd spacing, a line break, an escaped letter and the number 1.50. Parsing
// and writing it out again would change these, so equality shows that the bytes were kept.
TEST(PeopleResources, KeepEachPersonAsTheBytesGoogleSent) {
  SignedIn g;
  const std::string one = R"({ "resourceName" : "people/c1", "names": [{"displayName":"Ren\u00e9e"}],
      "n": 1.50 })";
  const std::string two = R"({"resourceName":"people/c2","metadata":{"deleted":true}})";
  g.fake.route("GET", "/v1/people/me/connections", 0,
               [&](const fakegoogle::Request&, fakegoogle::Call&) {
                 // The blank, line break and tab around the elements belong to the list and must
                 // not end up in the items.
                 return fakegoogle::Response{
                     200, "{\"connections\":[ " + one + " ,\n" + two +
                              "\t],\"nextPageToken\":\"n\\u0031\",\"nextSyncToken\":\"s9\"}"};
               });
  auto page = g.client->Contacts(g.ctx, "", "");
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->people.size(), 2u);
  EXPECT_EQ(page->people[0], one);
  EXPECT_EQ(page->people[1], two);
  EXPECT_EQ(page->nextPageToken, "n1");
  EXPECT_EQ(page->nextSyncToken, "s9");
  auto p = DecodePerson(page->people[1]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->resourceName, "people/c2");
  EXPECT_TRUE(p->metadata.deleted);
}

// Each listing takes the sync token of the one before, so the steps cannot be reordered.
TEST(PeopleResources, FollowChangesWithSyncTokens) {
  SignedIn g;
  auto& c = *g.account.contacts;
  std::string ann = c.addContact({{"names", {{{"displayName", "Ann"}}}}});
  std::string bob = c.addContact({{"names", {{{"displayName", "Bob"}}}}});
  auto full = g.client->Contacts(g.ctx, "", "");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->people.size(), 2u);
  ASSERT_FALSE(full->nextSyncToken.empty());

  c.removeContact(bob);
  // Only the change is listed: Ann, who is untouched, is absent, and Bob comes back as a record
  // marked deleted.
  auto changes = g.client->Contacts(g.ctx, full->nextSyncToken, "");
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->people.size(), 1u);
  auto gone = DecodePerson(changes->people[0]);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->resourceName, bob);
  EXPECT_TRUE(gone->metadata.deleted);

  // Nothing changed: a page without connections still carries its sync token.
  auto quiet = g.client->Contacts(g.ctx, changes->nextSyncToken, "");
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->people.empty());
  EXPECT_FALSE(quiet->nextSyncToken.empty());

  c.expireSyncTokens();
  auto expired = g.client->Contacts(g.ctx, quiet->nextSyncToken, "");
  ASSERT_FALSE(expired);
  EXPECT_TRUE(Is(expired.error(), kSyncTokenExpired));
  EXPECT_EQ(expired.error().text(), "the contacts sync token has expired");
  // A listing without a token still works after the expiry, which is how a caller recovers.
  EXPECT_TRUE(g.client->Contacts(g.ctx, "", ""));
  (void)ann;
}

// A 410 means expiry with or without a token. A 400 does so only with the FAILED_PRECONDITION
// reason and a token that was sent.
TEST(PeopleResources, MapExpiredTokens) {
  struct Case {
    const char* name;
    fakegoogle::Fault fault;
    std::string sync;
    // Whether the error must be kSyncTokenExpired; if not, the provider's 400 has to come through.
    bool expired;
  };
  auto precondition = fakegoogle::Fault::Google(400, "FAILED_PRECONDITION", "Sync token is expired.");
  Case cases[] = {
      {"410 with token", fakegoogle::Fault::Status(410), "s1", true},
      {"410 without token", fakegoogle::Fault::Status(410), "", true},
      {"400 precondition with token", precondition, "s1", true},
      {"400 precondition on a first listing", precondition, "", false},
      {"400 other reason", fakegoogle::Fault::Google(400, "invalidArgument", "bad"), "s1", false},
  };
  SignedIn g;
  // Both listings must map errors alike, so the five cases run once for each.
  for (bool other : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (other ? " (other contacts)" : ""));
      // Set just before the call it is meant for, so that each case meets its own fault.
      g.fake.inject("GET", other ? "/v1/otherContacts" : "/v1/people/me/connections", c.fault);
      auto r = other ? g.client->OtherContacts(g.ctx, c.sync, "") : g.client->Contacts(g.ctx, c.sync, "");
      ASSERT_FALSE(r);
      EXPECT_EQ(Is(r.error(), kSyncTokenExpired), c.expired);
      if (!c.expired) {
        EXPECT_EQ(StatusOf(r.error()), 400);
      }
    }
  }
}

TEST(PeopleResources, ContactGroupsReadEveryPageOrNothing) {
  SignedIn g;
  // The handler tells the pages apart by the page token: the first request has none, the second
  // carries "next".
  g.fake.route("GET", "/v1/contactGroups", 0, [&](const fakegoogle::Request& r, fakegoogle::Call&) {
    if (r.param("pageToken").empty())
      return fakegoogle::Response{200, R"({"contactGroups":[{"resourceName":"contactGroups/a","name":"a","formattedName":"Friends"}],"nextPageToken":"next"})"};
    return fakegoogle::Response{200, R"({"contactGroups":[{"resourceName":"contactGroups/b","name":"family"}]})"};
  });
  auto groups = g.client->ContactGroups(g.ctx);
  ASSERT_TRUE(groups) << groups.error().text();
  // Group a shows its formatted name rather than its plain one; group b has no formatted name and
  // falls back to "family".
  EXPECT_EQ(*groups, (std::map<std::string, std::string>{{"contactGroups/a", "Friends"},
                                                         {"contactGroups/b", "family"}}));
  EXPECT_EQ(g.calls()[0].target, "/v1/contactGroups?groupFields=name%2CgroupType&pageSize=1000");
  EXPECT_EQ(g.calls()[1].target,
            "/v1/contactGroups?groupFields=name%2CgroupType&pageSize=1000&pageToken=next");

  // A failure on the second page gives no partial map.
  g.fake.route("GET", "/v1/contactGroups", 0, [&](const fakegoogle::Request& r, fakegoogle::Call&) {
    // The first page succeeds, so the error can only come from the second.
    if (r.param("pageToken").empty())
      return fakegoogle::Response{200, R"({"contactGroups":[],"nextPageToken":"next"})"};
    return fakegoogle::Response::GoogleError(404, "notFound", "gone");
  });
  auto failed = g.client->ContactGroups(g.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(StatusOf(failed.error()), 404);

  // A server that repeats its page token ends the reading with an error.
  g.fake.route("GET", "/v1/contactGroups", 0, [&](const fakegoogle::Request&, fakegoogle::Call&) {
    // Each answer points to the same next page; without the check on repeated tokens this call
    // would not return.
    return fakegoogle::Response{200, R"({"contactGroups":[],"nextPageToken":"again"})"};
  });
  EXPECT_FALSE(g.client->ContactGroups(g.ctx));
}

// One contact goes through its whole life here: created, updated, deleted, then deleted again.
TEST(PeopleResources, SaveAndDeleteContacts) {
  SignedIn g;
  auto created = g.client->SaveContact(g.ctx, "", R"({"names":[{"givenName":"Zoë"}]})");
  ASSERT_TRUE(created) << created.error().text();
  auto r = g.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/people:createContact?" + kPersonQuery);
  // The JSON is sent as given, with the "ë" neither escaped nor rewritten.
  EXPECT_EQ(r.body, R"({"names":[{"givenName":"Zoë"}]})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  auto person = DecodePerson(*created);
  ASSERT_TRUE(person);
  // A fresh account names its first contact people/c1, and the steps below use that name directly.
  EXPECT_EQ(person->resourceName, "people/c1");

  auto updated = g.client->SaveContact(g.ctx, "people/c1", R"({"names":[{"givenName":"Zoe"}]})");
  ASSERT_TRUE(updated) << updated.error().text();
  r = g.last();
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.target, "/v1/people/c1:updateContact?" + kPersonQuery +
                          "&updatePersonFields=names%2CemailAddresses%2CphoneNumbers%2Caddresses%2C"
                          "organizations%2Cbirthdays%2Cbiographies%2Curls%2Cnicknames");
  // Looks in the fake's own store, so the update is known to have taken effect and not merely to
  // have been answered.
  EXPECT_EQ(g.account.contacts->person("people/c1")["names"][0]["givenName"], "Zoe");

  ASSERT_TRUE(g.client->DeleteContact(g.ctx, "people/c1"));
  EXPECT_EQ(g.last().method, "DELETE");
  EXPECT_EQ(g.last().target, "/v1/people/c1:deleteContact");
  // A second deletion is reported as a 404, not passed over as already done.
  auto again = g.client->DeleteContact(g.ctx, "people/c1");
  ASSERT_FALSE(again);
  EXPECT_EQ(StatusOf(again.error()), 404);
}

// The fake computes the names' display forms from their parts as Google does, on create and on
// update, over whatever a client sent there.
TEST(PeopleResources, TheFakeFillsDisplayNamesFromTheParts) {
  SignedIn g;
  struct Case {
    // Not a label but the JSON of one names entry, which is wrapped into a person below.
    const char* name;
    const char* display;
    const char* lastFirst;
  };
  // The first case sends a stale display name that must be replaced. In the second, the last-first
  // form keeps the prefix with the given names and the suffix at the end. With a single part both
  // forms are the same.
  for (const auto& c : {
           Case{R"({"givenName":"Barbara","familyName":"Liskov","displayName":"stale"})", "Barbara Liskov",
                "Liskov, Barbara"},
           Case{R"({"honorificPrefix":"Dr.","givenName":"Grace","middleName":"Brewster","familyName":"Hopper",)"
                R"("honorificSuffix":"PhD"})",
                "Dr. Grace Brewster Hopper, PhD", "Hopper, Dr. Grace Brewster, PhD"},
           Case{R"({"familyName":"Lovelace"})", "Lovelace", "Lovelace"},
           Case{R"({"givenName":"Zoë"})", "Zoë", "Zoë"},
           Case{R"({"unstructuredName":"Corner Shop"})", "Corner Shop", "Corner Shop"},
       }) {
    SCOPED_TRACE(c.name);
    auto created = g.client->SaveContact(g.ctx, "", std::string(R"({"names":[)") + c.name + "]}");
    ASSERT_TRUE(created) << created.error().text();
    auto person = DecodePerson(*created);
    ASSERT_TRUE(person);
    // Read from the account by the name the answer gave, since the stored contact is what this
    // test is about.
    const auto stored = g.account.contacts->person(person->resourceName)["names"][0];
    EXPECT_EQ(stored["displayName"], c.display);
    EXPECT_EQ(stored["displayNameLastFirst"], c.lastFirst);
  }
  // people/c1 is the contact of the first case. Its family name is gone afterwards, so the names
  // entry is replaced as a whole, not merged: "Barbara Liskov" becomes "Barbara".
  auto updated = g.client->SaveContact(g.ctx, "people/c1", R"({"names":[{"givenName":"Barbara"}]})");
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_EQ(g.account.contacts->person("people/c1")["names"][0]["displayName"], "Barbara");
}

TEST(PeopleResources, RefuseResourceNamesOfAnotherForm) {
  SignedIn g;
  // Covers an added query, a climbing path, an empty id, a missing or unknown prefix, a further
  // segment and a blank.
  for (std::string_view name : {"people/x?personFields=names", "people/../x", "people/", "c1",
                                "contactGroups/a", "people/a/b", "otherContacts/a b"}) {
    SCOPED_TRACE(name);
    auto s = g.client->SaveContact(g.ctx, name, "{}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("no contact {}", name));
    EXPECT_FALSE(g.client->DeleteContact(g.ctx, name));
  }
  // The names were refused before any request; an error from the server would have left a call in
  // the log.
  EXPECT_TRUE(g.calls().empty());
  // The accepted form, with letters, a digit, "-" and "_" together in one id.
  EXPECT_TRUE(ValidResourceName("otherContacts/c-1_A"));
}

TEST(PeopleResources, PhotosAreCappedAndTheTokenStaysWithGoogle) {
  SignedIn g;
  // 12 MiB, which is 2 MiB over the cap.
  std::string big(12 * 1024 * 1024, 'x');
  // The one differing byte marks the start: comparing with the first 10485760 bytes then proves
  // that the end was cut off, which the size alone would not.
  big[0] = 'J';
  std::string url = g.account.contacts->addPhoto(big);
  auto photo = g.client->Photo(g.ctx, url);
  ASSERT_TRUE(photo) << photo.error().text();
  EXPECT_EQ(photo->size(), 10485760u);
  EXPECT_EQ(*photo, big.substr(0, 10485760));
  // The photo's address has the same scheme, host and port as the client's configured base, so the
  // token goes along.
  EXPECT_TRUE(g.last().header("Authorization").starts_with("Bearer "));

  // The same server under another name is not one of the configured hosts: no token for it.
  std::string alias = "http://localhost:" + std::to_string(g.fake.port()) + url.substr(url.find("/photos/"));
  // Still a loopback address, so plain http is allowed, but the host name differs from the
  // configured one.
  ASSERT_TRUE(g.client->Photo(g.ctx, alias));
  EXPECT_EQ(g.last().header("Authorization"), "");

  // Redirects are held to the same rules at every hop.
  auto redirect = [&](std::string from, std::string to) {
    g.fake.route("GET", from, 0, [to](const fakegoogle::Request&, fakegoogle::Call&) {
      fakegoogle::Response r;
      r.status = 302;
      r.contentType.clear();
      r.headers.emplace_back("Location", to);
      return r;
    }, /*auth=*/false);
  };
  std::string small = g.account.contacts->addPhoto("tiny");
  // Only the path, so that the first redirect below has a Location starting with "/" and has to be
  // joined to the current origin.
  std::string smallPath = small.substr(small.find("/photos/"));
  redirect("/photos/near", smallPath);
  // A full address on the other host name: the token must be dropped between the first and the
  // second hop.
  redirect("/photos/alias", "http://localhost:" + std::to_string(g.fake.port()) + smallPath);
  redirect("/photos/away", "file:///etc/passwd");
  g.fake.clearLog();
  auto near = g.client->Photo(g.ctx, g.fake.base() + "/photos/near");
  ASSERT_TRUE(near) << near.error().text();
  EXPECT_EQ(*near, "tiny");
  EXPECT_TRUE(g.last().header("Authorization").starts_with("Bearer "));
  auto aliased = g.client->Photo(g.ctx, g.fake.base() + "/photos/alias");
  ASSERT_TRUE(aliased) << aliased.error().text();
  // The last request is the one after the redirect, and it is the one that must carry no token.
  EXPECT_EQ(g.last().header("Authorization"), "");
  // The first hop is fetched; its target is refused because it is neither https nor loopback http.
  EXPECT_FALSE(g.client->Photo(g.ctx, g.fake.base() + "/photos/away"));

  auto missing = g.client->Photo(g.ctx, g.fake.base() + "/photos/none");
  ASSERT_FALSE(missing);
  // Only the status is reported; nothing of the error's body appears in the message.
  EXPECT_EQ(missing.error().text(), "Google: HTTP 404");

  g.fake.clearLog();
  // Two foreign schemes, plain http to a host that is not loopback, and an address with no scheme.
  // The log was cleared just before, so it must still be empty after the loop.
  for (std::string bad : {std::string("file:///etc/passwd"), std::string("ftp://example.com/a"),
                          std::string("http://example.com/photo.jpg"), std::string("photo.jpg")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(g.client->Photo(g.ctx, bad));
  }
  EXPECT_TRUE(g.calls().empty());

  // Against Google itself plain http is never used.
  auto google = NewClient("id", "secret", std::nullopt, nullptr);
  EXPECT_FALSE(google->Photo(g.ctx, url));
  EXPECT_TRUE(g.calls().empty());
}

}  // namespace
}  // namespace ambervale::google
