// Fuzz target for the readers of Google's answers: Gmail's records, the raw message text, and
// the page reader that keeps each person, calendar and event as the bytes Google sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "google/gmail_records.h"
#include "google/people_json.h"
#include "google/people_records.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace ambervale::google;

  (void)DecodeRaw(in);
  (void)DecodeProfile(in);
  (void)DecodeHistory(in);
  (void)DecodePerson(in);
  (void)DecodeEvent(in);

  // Every element kept is a JSON object and lies inside the answer, byte for byte.
  for (std::string_view key : {"connections", "items"}) {
    auto page = ReadRawPage(in, key);
    if (!page) continue;
    for (const auto& item : page->items) {
      check(in.find(item) != std::string_view::npos);
      auto j = nlohmann::json::parse(item, nullptr, false);
      check(!j.is_discarded() && j.is_object());
    }
  }
  return 0;
}
