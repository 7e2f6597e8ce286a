// The HTTP transport over libcurl: https only (http only to loopback hosts), for requests and
// redirects; the Context's end aborts a transfer and its deadline bounds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ambervale::google {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Bytes of the body kept; past them the transfer stops and the answer is marked truncated.
  size_t maxBody = std::numeric_limits<size_t>::max();
  // The same for answers whose status is not 2xx.
  size_t maxErrorBody = std::numeric_limits<size_t>::max();
  bool followRedirects = false;
  // Bound of this transfer besides the context's deadline; 0: none.
  std::chrono::milliseconds timeout{0};
  // Ends the transfer when no byte has moved either way for this long (a large body on a slow
  // link goes on while it moves); 0: never.
  std::chrono::milliseconds stallAfter{0};
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // names as sent
  std::string body;
  bool truncated = false;

  // The first value of a header, compared without case; empty when absent.
  std::string header(std::string_view name) const;
};

// Why a transfer ended without an answer; the payload of its Error, whose text says it in words
// (never the method or the address: the text reaches the person).
struct TransportError {
  enum class Kind {
    Unreachable,  // no connection could be made: "Google can't be reached"
    Cut,          // the connection broke midway: "Google's answer was cut off midway"
    Slow,         // libcurl's own time limit, or no byte moved for stallAfter: "Google did not answer in time"
    Other,        // anything else: "the connection to Google failed (<libcurl's text>)"
  };
  Kind kind = Kind::Other;
  std::string detail;  // libcurl's text, for the log
};

// Sends one request. Fails for a scheme other than https (http to loopback hosts is allowed),
// on a transport failure, and with the context's error when it ends first.
Result<HttpResponse> Transfer(const Context& ctx, const HttpRequest& req);

}  // namespace ambervale::google
