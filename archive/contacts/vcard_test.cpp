/*
 * Feeds JSON persons through `vperson::Decode` and `write` and compares the vCard text that comes
 * out, then checks the text helpers on their own. `card` is the path the card tests share: it
 * decodes, writes with optional group names and photo bytes, and returns the text. The golden test
 * pins the whole card, while the smaller tests look for single lines in it. `vtype`, `esc`, `fold`
 * and `clean` are called directly, since their edge cases are easier to see without a card around
 * them.
 */
#include "archive/contacts/vcard.h"

#include <gtest/gtest.h>

#include <string>

namespace ambervale::archive {
namespace {

std::string card(std::string_view json, const std::map<std::string, std::string>& groups = {},
                 std::string_view photo = "") {
  auto p = vperson::Decode(json);
  // Not fatal: a refused person is reported with its JSON and `card` returns an empty string, so
  // `p` is never dereferenced when empty.
  EXPECT_TRUE(p.has_value()) << json;
  std::string out;
  if (p) p->write(out, groups, photo);
  return out;
}

TEST(VCard, GoldenCardHasEveryLineInOrder) {
  // Lists mix usable entries with ones that must leave no line. Of the birthdays, month 0 is
  // passed over, the next gives `--03-07`, and the third is not written although its date is
  // complete. An empty nickname still gets a bare `NICKNAME:` line, unlike an empty SIP address,
  // calendar URL or occupation.
  const char* person = R"({
    "resourceName": "people/c1",
    "names": [{"displayName": "Ann B. Lee", "familyName": "Lee", "givenName": "Ann",
               "middleName": "B.", "honorificPrefix": "Dr", "honorificSuffix": "Jr, PhD"}],
    "nicknames": [{"value": "Annie"}, {"value": ""}],
    "organizations": [{"name": "Acme; Inc", "department": "R&D", "title": "Chief"}],
    "emailAddresses": [{"value": "ann@acme.test", "type": "work"}, {"value": "a@home.test"}],
    "phoneNumbers": [{"value": "+1 555", "type": "HomeFax"}, {"value": "+2", "type": "mobile"},
                     {"value": "+3", "type": "satellite"}],
    "addresses": [{"type": "home", "poBox": "PO 1", "streetAddress": "1 Main St\nFlat 2",
                   "city": "Town", "postalCode": "123", "country": "Land"}],
    "urls": [{"value": "https://ann.test/a,b", "type": "blog"}],
    "birthdays": [{"date": {"year": 1990, "month": 0, "day": 7}}, {"date": {"month": 3, "day": 7}},
                  {"date": {"year": 1991, "month": 4, "day": 8}}],
    "biographies": [{"value": "likes\\cats"}],
    "relations": [{"person": "Bob", "type": "spouse"}, {"person": ""}],
    "events": [{"date": {"year": 2010, "month": 6, "day": 1}, "type": "Anniversary"},
               {"date": {"year": 2011, "month": 0, "day": 1}, "type": "bad"},
               {"date": {"month": 12, "day": 24}}],
    "imClients": [{"username": "ann", "protocol": "x;mpp\r\nEND:VCARD"}, {"protocol": "aim"}],
    "sipAddresses": [{"value": "sip:ann@sip.test"}, {"value": ""}],
    "calendarUrls": [{"url": "https://cal.test/\r\nX-EVIL:1"}, {"url": ""}],
    "occupations": [{"value": "Engineer"}, {"value": ""}],
    "userDefined": [{"key": "shoe", "value": "42"}, {"key": "", "value": ""}, {"value": "v"}],
    "memberships": [{"contactGroupMembership": {"contactGroupResourceName": "contactGroups/a"}},
                    {"contactGroupMembership": {"contactGroupResourceName": "contactGroups/x"}},
                    {"contactGroupMembership": {"contactGroupResourceName": "contactGroups/e"}},
                    {"domainMembership": {}},
                    {"contactGroupMembership": {"contactGroupResourceName": "contactGroups/b"}}]
  })";
  // Of the five memberships only a and b reach CATEGORIES: x has no entry here, e has an empty
  // name, and the domain membership names no group. The comma inside "Work, old" is escaped, the
  // one between the names is not.
  std::map<std::string, std::string> groups = {
      {"contactGroups/a", "Friends"}, {"contactGroups/b", "Work, old"}, {"contactGroups/e", ""}};
  std::string png = std::string("\x89PNG\r\n", 6);
  // The itemN numbers run on through relations, events and custom fields, and skipped entries use
  // none: Bob is 1, the two valid events are 2 and 3, shoe and v are 4 and 5. Line breaks inside
  // the IM protocol and the calendar URL are dropped, so `END:VCARD` and `X-EVIL:1` stay within
  // their own line. The six photo bytes fill eight base64 characters exactly, hence no padding.
  std::string want =
      "BEGIN:VCARD\r\n"
      "VERSION:3.0\r\n"
      "N:Lee;Ann;B.;Dr;Jr\\, PhD\r\n"
      "FN:Ann B. Lee\r\n"
      "NICKNAME:Annie\r\n"
      "NICKNAME:\r\n"
      "ORG:Acme\\; Inc;R&D\r\n"
      "TITLE:Chief\r\n"
      "EMAIL;TYPE=INTERNET,WORK:ann@acme.test\r\n"
      "EMAIL;TYPE=INTERNET:a@home.test\r\n"
      "TEL;TYPE=HOME,FAX:+1 555\r\n"
      "TEL;TYPE=CELL:+2\r\n"
      "TEL:+3\r\n"
      "ADR;TYPE=HOME:PO 1;;1 Main St\\nFlat 2;Town;;123;Land\r\n"
      "URL:https://ann.test/a\\,b\r\n"
      "BDAY:--03-07\r\n"
      "NOTE:likes\\\\cats\r\n"
      "item1.X-ABRELATEDNAMES:Bob\r\n"
      "item1.X-ABLabel:spouse\r\n"
      "item2.X-ABDATE:2010-06-01\r\n"
      "item2.X-ABLabel:_$!<Anniversary>!$_\r\n"
      "item3.X-ABDATE:--12-24\r\n"
      "IMPP;X-SERVICE-TYPE=xmppEND:VCARD:ann\r\n"
      "IMPP;X-SERVICE-TYPE=SIP:ann@sip.test\r\n"
      "CALURI:https://cal.test/X-EVIL:1\r\n"
      "ROLE:Engineer\r\n"
      "item4.X-GOOGLE-CUSTOM:42\r\n"
      "item4.X-ABLabel:shoe\r\n"
      "item5.X-GOOGLE-CUSTOM:v\r\n"
      "CATEGORIES:Friends,Work\\, old\r\n"
      "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0K\r\n"
      "UID:people/c1\r\n"
      "END:VCARD\r\n";
  EXPECT_EQ(card(person, groups, png), want);
}

TEST(VCard, NameFallsBackToOrganizationThenEmail) {
  struct Case {
    const char* json;
    const char* wantN;
    const char* wantFN;
  };
  // The last case has a given name but no display name: N takes "G", yet FN goes on to the
  // organization, because it is not put together from the parts of the name.
  for (auto c : {Case{R"({"organizations":[{"name":"Acme"}],"emailAddresses":[{"value":"e@x"}]})",
                      "N:;;;;", "FN:Acme"},
                 Case{R"({"emailAddresses":[{"value":"e@x"}]})", "N:;;;;", "FN:e@x"},
                 Case{R"({})", "N:;;;;", "FN:"},
                 Case{R"({"names":[{"givenName":"G"}],"organizations":[{"name":"O"}]})", "N:;G;;;",
                      "FN:O"}}) {
    SCOPED_TRACE(c.json);
    std::string out = card(c.json);
    // The line breaks on both sides make this a match of a whole line: "N:" cannot be found inside
    // "FN:", and a wanted "FN:" is met only by an empty name.
    EXPECT_NE(out.find(std::string("\r\n") + c.wantN + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("\r\n") + c.wantFN + "\r\n"), std::string::npos) << out;
  }
}

TEST(VCard, PhotoTypeFromSignature) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  // Four bytes are enough to be taken for PNG. The signature cut to three bytes gives JPEG, the
  // same answer as for real JPEG bytes, so a short photo must not be read past its end.
  for (const auto& c : {Case{std::string("\x89PNG", 4), "TYPE=PNG:"},
                        Case{std::string("\x89PN", 3), "TYPE=JPEG:"},
                        Case{std::string("\xFF\xD8\xFF\xE0", 4), "TYPE=JPEG:"}}) {
    std::string out = card(R"({"resourceName":"people/1"})", {}, c.bytes);
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
  }
  EXPECT_EQ(card("{}").find("PHOTO"), std::string::npos);
}

TEST(VCard, RefusesPersonsOfTheWrongShape) {
  // One field of the wrong type refuses the whole person, even deep down: a year given as a
  // string, or a number as an email value.
  for (const char* bad : {"[]", "not json", R"({"names":"x"})",
                          R"({"birthdays":[{"date":{"year":"1990"}}]})",
                          R"({"emailAddresses":[{"value":1}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vperson::Decode(bad).has_value());
  }
  // A null list and an unknown member are accepted, so these must not be treated as a wrong shape.
  EXPECT_TRUE(vperson::Decode(R"({"names":null,"unknown":{"a":1}})").has_value());
}

TEST(VType, Table) {
  struct Case {
    const char *base, *type, *want;
  };
  // Matching ignores case, and a fax type splits in two, as HomeFax gives HOME,FAX. A type outside
  // the table adds nothing, and with no base either the whole parameter goes, not just its value.
  for (auto c : {Case{"INTERNET", "", ";TYPE=INTERNET"}, Case{"INTERNET", "work", ";TYPE=INTERNET,WORK"},
                 Case{"", "HomeFax", ";TYPE=HOME,FAX"}, Case{"", "workFAX", ";TYPE=WORK,FAX"},
                 Case{"", "Mobile", ";TYPE=CELL"}, Case{"", "main", ";TYPE=MAIN"},
                 Case{"", "other", ";TYPE=OTHER"}, Case{"", "pager", ";TYPE=PAGER"},
                 Case{"", "home", ";TYPE=HOME"}, Case{"", "unknown", ""}, Case{"", "", ""}}) {
    SCOPED_TRACE(std::string(c.base) + "/" + c.type);
    EXPECT_EQ(vtype(c.base, c.type), c.want);
  }
}

TEST(Esc, Table) {
  struct Case {
    std::string in, want;
  };
  // CR LF becomes one `\n` escape, as a bare LF does, while a lone CR passes through. A backslash
  // is doubled, so a typed backslash and n stay distinct from an escaped line break.
  for (const auto& c : {Case{"a,b;c\\d\r\ne", "a\\,b\\;c\\\\d\\ne"}, Case{"x\ny", "x\\ny"},
                        Case{"lone\rcr", "lone\rcr"}, Case{"a:b", "a:b"}, Case{"\\n", "\\\\n"},
                        Case{"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(esc(c.in), c.want);
  }
}

TEST(Fold, CutsAt75Then74NeverInsideACharacter) {
  struct Case {
    std::string line;
    std::vector<size_t> pieces;  // bytes of each physical line, the leading space included
  };
  std::string euro;  // 3-byte characters: 25 fit the first 75 bytes exactly
  for (int i = 0; i < 30; ++i) euro += "\xE2\x82\xAC";
  std::string shifted = "a" + euro;  // the 26th character would straddle byte 75
  // Continuation lines hold 74 bytes of content plus the space: 200 is 75 + 74 + 51, giving 75,
  // 75, 52. In `shifted` the letter and 24 characters make 73 bytes, and a 25th would end at 76,
  // so the cut comes early and the other 18 bytes give 19. An empty line still yields its line
  // break.
  for (const auto& c : {Case{std::string(200, 'x'), {75, 75, 52}}, Case{std::string(75, 'x'), {75}},
                        Case{std::string(76, 'x'), {75, 2}}, Case{"", {0}},
                        Case{euro, {75, 16}}, Case{shifted, {73, 19}}}) {
    std::string out;
    fold(out, c.line);
    std::vector<size_t> got;
    std::string unfolded;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos);
      got.push_back(end - pos);
      std::string_view piece(out.data() + pos, end - pos);
      // Only continuation lines carry the added space, which must come off before the pieces are
      // joined.
      if (pos > 0) {
        ASSERT_EQ(piece[0], ' ');
        piece.remove_prefix(1);
      }
      unfolded += piece;
      pos = end + 2;
    }
    // The sizes prove where the cuts fall; the joined text proves that folding lost or changed no
    // byte.
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(unfolded, c.line);
  }
}

TEST(Clean, RemovesControlCharacters) {
  // Whole characters are removed, not bytes: U+0085 goes with both its bytes, while the two bytes
  // of é stay. The literal is split after `\x7F` and `\x85` because a hex escape would otherwise
  // swallow the d or e that follows.
  EXPECT_EQ(clean("a\r\nb\tc\x7F" "d\xC2\x85" "e\xC3\xA9"), "abcde\xC3\xA9");
}

}  // namespace
}  // namespace ambervale::archive
