// Fuzz target for the envelope reader and the JSON scanner under it: every line a worker, a host
// or a supervisor reads from outside goes through DecodeEnvelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "zumbrel/envelope.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // A decoded envelope survives its own encoding.
  if (auto env = zumbrel::DecodeEnvelope(in)) {
    std::string line = zumbrel::EncodeEnvelope(*env);
    check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    auto back = zumbrel::DecodeEnvelope(std::string_view(line).substr(0, line.size() - 1));
    check(back.has_value());
    check(back->t == ambervale::ValidUTF8(env->t) && back->id == env->id &&
          back->n == ambervale::ValidUTF8(env->n) && back->e == ambervale::ValidUTF8(env->e));
  }

  // The scanner agrees with an independent parser (which alone checks UTF-8 and surrogates).
  // That parser takes NUL for the end of its input, and refuses numbers past a double (8e999)
  // that are valid JSON: such inputs say nothing about ours.
  if (in.find('\0') != std::string_view::npos) return 0;
  nlohmann::json whole;
  bool theirs = true;
  try {
    whole = nlohmann::json::parse(in);
  } catch (const nlohmann::json::out_of_range&) {
    return 0;
  } catch (const nlohmann::json::exception&) {
    theirs = false;
  }
  bool ours = zumbrel::IsOneJSONValue(in);
  if (theirs) check(ours);
  if (ours && ambervale::IsValidUTF8(in) && in.find("\\u") == std::string_view::npos) check(theirs);
  if (theirs) check(nlohmann::json::parse(zumbrel::CompactJSON(in)) == whole);
  return 0;
}
