/*
 * Runs HTTP exchanges on libcurl and follows redirects by hand. Transfer calls TransferOnce for
 * each hop, which checks the context and the scheme, puts an easy handle in a multi handle of its
 * own, and alternates perform and poll so that cancellation and stalls are noticed in between.
 * OnHeader and OnBody fill the HttpResponse as data arrives, within the request's caps. Transfers
 * share the process-wide curl share that GlobalInit builds on first use. Transport failures carry
 * a TransportError; a context that ended gives its own error.
 */
#include "google/http.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "base/text.h"
#include "google/hosts.h"

namespace ambervale::google {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

namespace {

// Connections, TLS sessions and DNS answers are shared by every transfer of the process, so the
// many short API calls of an account reuse their connections instead of a handshake each.
struct Shared {
  CURLSH* share = nullptr;
  std::mutex mu[CURL_LOCK_DATA_LAST];
};

Shared& GlobalInit() {
  // The initializer of a static runs once even when threads race here, so curl_global_init runs a
  // single time and before the first handle is made.
  static Shared* shared = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new Shared;  // lives as long as the process: transfers may run until exit
    s->share = curl_share_init();
    // p is the Shared set as CURLSHOPT_USERDATA below. Each kind of data has its own mutex, so
    // locking the DNS answers does not hold up the TLS sessions.
    curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
                        static_cast<Shared*>(p)->mu[d].lock();
                      });
    curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) {
      static_cast<Shared*>(p)->mu[d].unlock();
    });
    curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return s;
  }();
  return *shared;
}

struct Transferring {
  const HttpRequest* req;
  HttpResponse* resp;
  CURL* easy;
};

// Keeps the body within the limit for the status: with 900 bytes held, a limit of 1000 and 300
// more arriving, 100 are appended and truncated is set. A body that ends exactly at the limit is
// not marked truncated.
size_t OnBody(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transferring*>(userp);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  size_t limit = (code >= 200 && code < 300) ? t->req->maxBody
                                              : std::min(t->req->maxBody, t->req->maxErrorBody);
  std::string& body = t->resp->body;
  if (body.size() + len > limit) {
    body.append(data, limit - body.size());
    t->resp->truncated = true;
    return 0;  // stops the transfer; the rest is not read
  }
  body.append(data, len);
  return len;
}

// Called once per header line; a line without a colon, such as the blank one at the end, is
// skipped. Returning anything but len would make libcurl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transferring*>(userp);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new answer (after a redirect or 100 Continue)
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp->headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                  std::string(TrimSpace(line.substr(colon + 1))));
  }
  return len;
}

// The URL without its query and fragment, for error texts.
std::string ForText(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// Sorts libcurl's codes into the kinds of TransportError. Codes not listed keep Kind::Other and
// show libcurl's text in the message as well as in detail.
Error TransportFailed(CURLcode code) {
  using Kind = TransportError::Kind;
  TransportError t;
  t.detail = curl_easy_strerror(code);
  std::string text;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      t.kind = Kind::Unreachable;
      text = "Google can't be reached";
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      t.kind = Kind::Cut;
      text = "Google's answer was cut off midway";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      t.kind = Kind::Slow;
      text = "Google did not answer in time";
      break;
    default:
      text = fmt::format("the connection to Google failed ({})", t.detail);
  }
  return Error::WithPayload(std::move(text), std::move(t));
}

Error Stalled(std::chrono::milliseconds after) {
  TransportError t;
  t.kind = TransportError::Kind::Slow;
  t.detail = fmt::format("no byte moved for {} ms", after.count());
  return Error::WithPayload("Google did not answer in time", std::move(t));
}

// The bytes moved so far either way, headers included.
curl_off_t Moved(CURL* easy) {
  curl_off_t up = 0, down = 0;
  long head = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  // Header bytes are not part of the download size, so without them an answer still sending
  // headers would look stalled.
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
  return up + down + head;
}

template <class F>
struct Defer {
  F f;
  ~Defer() { f(); }
};
template <class F>
Defer(F) -> Defer<F>;

}  // namespace

namespace {

Result<HttpResponse> TransferOnce(const Context& ctx, const HttpRequest& req,
                                  std::string* location) {
  Shared& shared = GlobalInit();
  if (auto e = ctx.err()) return Fail(*e);
  std::string scheme = ToLowerASCII(req.url.substr(0, req.url.find(':')));
  bool loopback = IsLoopbackURL(req.url);
  if (scheme != "https" && !(scheme == "http" && loopback)) {
    return Fail("{} {}: only https addresses are allowed", req.method, ForText(req.url));
  }

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  // Runs on every return below. The lambda takes headers by reference, so it frees the list as it
  // stands then, after the easy handle that uses it is gone.
  Defer cleanup{[&] {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }};
  if (!easy || !multi) return Fail("{} {}: cannot make a transfer", req.method, ForText(req.url));

  HttpResponse resp;
  Transferring t{&req, &resp, easy};
  const char* protocols = loopback ? "http,https" : "https";
  curl_easy_setopt(easy, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Redirects are followed by Transfer itself, so each hop passes the same scheme rule.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  auto timeout = req.timeout;
  if (auto dl = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *dl - std::chrono::steady_clock::now());
    // libcurl reads 0 as no limit, so a deadline already passed becomes 1 ms. Otherwise the
    // shorter bound wins: a timeout of 30 s with 5 s left gives 5 s.
    if (left <= std::chrono::milliseconds(0)) left = std::chrono::milliseconds(1);
    if (timeout.count() == 0 || left < timeout) timeout = left;
  }
  if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(timeout.count()));

  bool hasType = false;
  for (const auto& [k, v] : req.headers) {
    if (EqualFoldASCII(k, "Content-Type")) hasType = true;
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  }
  // libcurl would add a form Content-Type to every body and wait for 100 Continue.
  if (!hasType) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      const std::string& b = req.body ? *req.body : std::string();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(b.size()));
      // libcurl does not copy these bytes, so the pointer goes to req's own body, which outlives
      // the transfer, and not to b, which ends with this block.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
    }
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_multi_add_handle(multi, easy);
  // The poll below may sleep up to 200 ms; the wakeup cuts that short on cancellation. wake is
  // declared after cleanup, so it is destroyed before the multi handle its callback uses.
  auto wake = ctx.onCancel([multi] { curl_multi_wakeup(multi); });
  CURLcode done = CURLE_OK;
  curl_off_t moved = 0;
  // Starts before the connection is made, so with stallAfter set a connection that is slow to open
  // counts as a stall too.
  auto lastMoved = std::chrono::steady_clock::now();
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      return Fail("{} {}: {}", req.method, ForText(req.url), curl_multi_strerror(mc));
    }
    if (running == 0) break;
    if (auto e = ctx.err()) return Fail(*e);
    if (req.stallAfter.count() > 0) {
      auto now = std::chrono::steady_clock::now();
      if (curl_off_t m = Moved(easy); m != moved) {
        moved = m;
        lastMoved = now;
      } else if (now - lastMoved >= req.stallAfter) {
        return Fail(Stalled(req.stallAfter));
      }
    }
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) done = msg->data.result;
  }
  // A context that has ended wins over whatever libcurl reports, even a finished answer.
  if (auto e = ctx.err()) return Fail(*e);
  // OnBody's refusal to take more shows up as a write error; with truncated set it was deliberate,
  // and the shortened body is the answer.
  if (done == CURLE_WRITE_ERROR && resp.truncated) done = CURLE_OK;
  if (done != CURLE_OK) {
    if (done == CURLE_OPERATION_TIMEDOUT && ctx.deadline()) return Fail(kTimedOut);
    return Fail(TransportFailed(done));
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  resp.status = int(code);
  char* next = nullptr;
  // libcurl gives the target as an absolute URL, even for a relative Location, in memory that
  // belongs to easy, so it is copied before cleanup frees it.
  if (location && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
    *location = next;
  }
  return resp;
}

}  // namespace

Result<HttpResponse> Transfer(const Context& ctx, const HttpRequest& req) {
  HttpRequest hop = req;
  for (int hops = 0;; ++hops) {
    std::string location;
    auto resp = TransferOnce(ctx, hop, req.followRedirects ? &location : nullptr);
    if (!resp || location.empty()) return resp;
    int s = resp->status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return resp;
    // hops counts the redirects already followed: ten are followed, and an eleventh fails.
    if (hops == 10) return Fail("{} {}: too many redirects", req.method, ForText(req.url));
    // A bearer token never follows a redirect to another host.
    if (URLHost(location) != URLHost(hop.url)) {
      std::erase_if(hop.headers, [](const auto& h) { return EqualFoldASCII(h.first, "Authorization"); });
    }
    hop.url = location;
    // 301, 302 and 303 go on as a GET without a body; 307 and 308 repeat the method and the body.
    if (s != 307 && s != 308) {
      hop.method = "GET";
      hop.body.reset();
    }
  }
}

}  // namespace ambervale::google
