/*
 * Parses small JSON payloads into request records and checks both halves of the reading rule:
 * absent, null or unknown keys do no harm, and a value of the wrong kind throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/requests.h"

namespace ambervale::engine {
namespace {

using nlohmann::json;

TEST(RequestRecords, ReadTheirKeysAndLeaveTheRestZero) {
  auto backup = json::parse(R"({"email":"a@x","path":null,"every":24,"unknown":[1]})").get<SetBackupRequest>();
  EXPECT_EQ(backup.email, "a@x");
  EXPECT_EQ(backup.path, "");
  EXPECT_EQ(backup.every, 24);
  EXPECT_EQ(backup.keep, 0);

  // The member action is filled from the key "do"; the payload's own "action" key is ignored, so
  // the result is star and not trash.
  auto act =
      json::parse(R"({"messages":[{"account":"a@x","id":"m1"}],"do":"star","action":"trash"})").get<ActRequest>();
  ASSERT_EQ(act.messages.size(), 1u);
  EXPECT_EQ(act.messages[0].Account, "a@x");
  EXPECT_EQ(act.messages[0].ID, "m1");
  EXPECT_EQ(act.action, "star");
  EXPECT_EQ(act.label, "");
}

TEST(RequestRecords, AValueOfTheWrongKindMakesTheRequestUnreadable) {
  struct Case {
    std::string payload;
    std::function<void(const json&)> read;
  };
  // Wraps a record of any type in one function signature, so different requests share a table;
  // mutable lets get_to write into the captured copy.
  auto as = [](auto record) { return [record](const json& j) mutable { j.get_to(record); }; };
  // The index is one above the largest signed 64-bit number, and "yesterday" is a string but no
  // RFC 3339 time.
  const Case cases[] = {
      {R"({"every":1.5})", as(SetBackupRequest{})},
      {R"({"every":"24"})", as(SetBackupRequest{})},
      {R"({"path":"a\u0000b"})", as(SetBackupRequest{})},
      {R"({"paths":["/t","/u\u0000"]})", as(ImportTakeoutRequest{})},
      {R"({"email":5})", as(EmailRequest{})},
      {R"({"paused":"yes"})", as(SetPausedRequest{})},
      {R"({"index":9223372036854775808})", as(AttachmentRequest{})},
      {R"({"messages":[{"account":1}]})", as(ActRequest{})},
      {R"({"email":"a@x","subject":7})", as(SendRequest{})},
      {R"({"emails":"a@x"})", as(SearchRequest{})},
      {R"({"from":"0"})", as(OccurrencesRequest{})},
      {R"({"time":"yesterday"})", as(ExportSnapshotRequest{})},
      {R"({"time":5})", as(ExportSnapshotRequest{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Payloads must stay valid JSON, since an exception from parse would satisfy this check too.
    EXPECT_ANY_THROW(c.read(json::parse(c.payload)));
  }
}

}  // namespace
}  // namespace ambervale::engine
