// Host mode: the worker program supervises a copy of itself and relays envelopes between its own
// standard streams and the copy's.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zumbrel/envelope.h"

namespace zumbrel {

using ambervale::Result;
using ambervale::Error;

// Whether ZUMBREL_HOST is set to a non-empty value.
bool Hosting();

// The whole relay; ends the process (exit 1 when this executable cannot be found, else 0).
[[noreturn]] void Host();

// env without every entry that begins with name followed by "=".
std::vector<std::string> Without(const std::vector<std::string>& env, const std::string& name);

// The error answer for a request: code "refused" (with the worker's bare text),
// "already_running", "not_running" or "failed".
Envelope Failed(uint64_t id, const Error& err);

}  // namespace zumbrel
