// The signed-in REST client of one account: token chain, pacing by quota units, retries.
// Every Gmail, People and Calendar call goes through call(); a Client is shared by all tasks of
// its account and every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "google/gmail_records.h"
#include "google/hosts.h"
#include "google/http.h"
#include "google/limiter.h"
#include "google/people_records.h"
#include "google/token.h"

namespace ambervale::google {

class TokenChain;

// An answer of the provider other than success; carried as the payload of an Error.
struct APIError {
  int status = 0;
  std::string reason;   // reason of the first errors[] entry, else the body's status, else empty
  std::string message;  // the body's message, else empty
  std::chrono::seconds retryAfter{0};  // Retry-After in whole seconds; 0 when absent or a date

  // "Google: <message> (<status>)", or "Google: HTTP <status>" without a message.
  std::string text() const;
  // 429, or a 403 about quota (by reason, or a message beginning "Quota exceeded").
  bool rateLimited() const;
  // 500, 502, 503, 504.
  bool retryable() const;
};

// An Error with text() as its text and the APIError as payload.
Error MakeAPIError(APIError e);
// The status of the first APIError in the chain; 0 when there is none.
int StatusOf(const Error& err);
// A 403 refusal for a missing permission (reason or message about scopes).
bool NotAllowed(const Error& err);

// "Google has withdrawn the sign-in; sign in again": the refresh token is no longer accepted.
extern const Error kSignInRevoked;
// kSignInRevoked in the chain, or a token-endpoint answer whose error is "invalid_grant".
bool Revoked(const Error& err);

// A server failure (500, 502, 504) or a cut answer of a call a person waits for, with no time left
// to try again; the failure is its cause.
extern const Error kGmailFailing;  // "Gmail is failing for now; try again in a minute"
// What a failed call means, in words a person reads: a refusal or a failure of Gmail (the texts
// of kGmailRefusing and kGmailFailing, with the real wait when Gmail asked for more than a minute), a
// sign-in Google does not accept (401, kSignInNotAccepted), or the error's own text (transport
// failures say what failed; a database's text is put in words).
std::string InWords(const Error& err);
inline constexpr std::string_view kSignInNotAccepted =
    "Google did not accept the sign-in; sign in again if this goes on";

// Query values; keys come out sorted, values of one key in insertion order.
using Query = std::multimap<std::string, std::string>;
// "k=v&k2=v2" with keys sorted and values escaped as form values.
std::string EncodeQuery(const Query& q);

// One request made through call().
struct CallRequest {
  std::string method = "GET";
  std::string base;  // one of the client's bases (gmailBase() ...)
  std::string path;  // appended to base as given; escape ids with PathEscape first
  Query query;
  std::optional<std::string> body;  // sent unchanged; Content-Type only with a body
  std::string contentType = "application/json";
  int units = 0;  // quota units; 0 is not paced
  // false for calls the provider may have carried out although it answered 500/502/504 (sending):
  // those are then not retried; refusals made before processing (429, 403 quota, 503) still are.
  bool idempotent = true;
  // A person waits for it (a mail action, a send): it goes ahead of paced calls that wait.
  bool first = false;
  // No try starts after this, nor a wait to try again that would end after it (a person's bound);
  // the transfer under way may go on past it. Absent: the context's deadline alone.
  std::optional<Context::Deadline> tryUntil;
  // Ends a transfer in which no byte has moved for this long (HttpRequest::stallAfter); 0: never.
  std::chrono::milliseconds stallAfter{0};
};

// A successful answer: status 200 or 204 and the whole body.
struct CallResponse {
  int status = 0;
  std::string body;
};

using SaveHook = std::function<void(const OAuthToken&)>;

struct ClientOptions {
  Hosts hosts = Hosts::Google();
  Clock* clock = &Clock::Real();  // pacing and back-off waits
};

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Share of the learned limit this client may use (clamped to 0.01 .. 1).
  void SetSpeed(double share);
  // A limit learned in an earlier run; ignored below 1000 or when not finite.
  void SetLimit(double limit);
  // The limit in force, in units per minute.
  double Limit() const;
  // Called (on the refused call's thread, no lock held) with each limit learned from a refusal.
  void SetLimited(std::function<void(double)> fn);
  // Called (on the refused call's thread, no lock held) when a Gmail call was refused and is to be
  // tried again after wait: a rate-limit refusal that pauses, or a server failure. Not for the
  // calls a person waits for: those fail instead of waiting long.
  void SetRetrying(std::function<void(const Error& refusal, std::chrono::microseconds wait)> fn);
  // Called (on the calling thread, no lock held) when a Gmail call succeeds after Gmail calls
  // failed: the account's error of those failures is over.
  void SetAnswered(std::function<void()> fn);

  // Paces by units, sends, and retries rate-limit refusals (up to 100) and server failures (up to
  // 6, with back-off); an idempotent call whose answer was cut midway is retried as a server
  // failure is. Fails with an APIError payload for a provider answer, kSignInRevoked when the sign-in
  // was withdrawn, the context's error, or a transport error (TransportError payload). A call
  // whose context has a deadline never sleeps past it: when the next try could only come later,
  // it fails at once with kGmailRefusing (refusals, 503) or kGmailFailing (other failures), the last
  // answer as their cause.
  Result<CallResponse> call(const Context& ctx, const CallRequest& req);

  // One attempt without pacing or retries: the answer, or an APIError (with retryAfter) for a
  // status other than 200/204, or kSignInRevoked itself when the token chain reports it.
  Result<CallResponse> doRequest(const Context& ctx, const std::string& method,
                                 const std::string& url, const std::optional<std::string>& body,
                                 const std::string& contentType,
                                 std::chrono::milliseconds stallAfter = {});

  // A plain transfer through the client's transport; with bearer, the token chain's access token
  // is added as "Authorization", and a 401 is asked once more with a refreshed token. No pacing,
  // no other retries, no status handling.
  Result<HttpResponse> fetch(const Context& ctx, HttpRequest req, bool bearer);

  // The current access token (refreshed when needed).
  Result<OAuthToken> token(const Context& ctx);

  const std::string& gmailBase() const { return gmailBase_; }
  const std::string& uploadBase() const { return uploadBase_; }
  const std::string& peopleBase() const { return peopleBase_; }
  const std::string& calendarBase() const { return calendarBase_; }
  const Hosts& hosts() const { return hosts_; }
  Limiter& limiter() { return *limit_; }

  // Gmail, People and Calendar resources — gmail.cpp, people.cpp, calendar.cpp

  // Gmail (units per call in brackets). Message ids are escaped as path segments.
  // The mailbox profile [1].
  Result<google::Profile> Profile(const Context& ctx);
  // One page of up to 500 messages (ids and thread ids); q when not empty [5].
  Result<MessagePage> ListMessages(const Context& ctx, std::string_view q, bool includeSpamTrash,
                                   std::string_view pageToken);
  // One page of the messages carrying a label, spam and trash included [5].
  Result<MessagePage> ListLabel(const Context& ctx, std::string_view labelId,
                                std::string_view pageToken);
  // The decoded message bytes [20]. meta gets the message's fields (raw emptied) whenever Gmail
  // answered, even when the bytes do not decode. kNotFound when it is gone. first: a person
  // waits for it (CallRequest::first).
  Result<std::string> RawMessage(const Context& ctx, std::string_view id, Message* meta = nullptr,
                                 bool first = false);
  // The size estimate in bytes [20]; kNotFound when it is gone.
  Result<int64_t> MessageSize(const Context& ctx, std::string_view id);
  // Every label of the account [1].
  Result<std::vector<Label>> Labels(const Context& ctx);
  // One page of changes after start [2]; kHistoryGone when start is too old.
  Result<google::History> History(const Context& ctx, uint64_t start, std::string_view pageToken);
  // Label changes: one message by its own change [5] (one Gmail no longer has counts as done),
  // several in batches of at most 1000 ids [50 each]; an absent list is sent as null. Stops at the
  // first failing batch (earlier ones stay applied); a missing permission is wrapped as "sign in
  // again to let ambervale change mail: ...". No ids: nothing is sent.
  Result<void> Modify(const Context& ctx, const std::vector<std::string>& ids,
                      const std::optional<std::vector<std::string>>& add,
                      const std::optional<std::vector<std::string>>& remove);
  // Trashes (or untrashes) one message by its own call [5] (one already gone, 404, is skipped),
  // several by batch changes of the TRASH label [50 per 1000]; failures as Modify's.
  Result<void> Trash(const Context& ctx, const std::vector<std::string>& ids, bool untrash);
  // Sends raw through the upload endpoint [100], in threadId's thread when not empty. Not
  // retried after 500/502/504. A missing permission: "sign in again to let ambervale send mail: ...".
  // Refusals and failures are tried again only while a new try can start by tryUntil (a person's
  // bound); the upload ends when no byte has moved for stallAfter (0: never).
  Result<Message> Send(const Context& ctx, std::string_view raw, std::string_view threadId,
                       std::optional<Context::Deadline> tryUntil = {},
                       std::chrono::milliseconds stallAfter = {});
  // The id of the message whose Message-ID header is messageId (Gmail's rfc822msgid: search, spam
  // and trash included) [5]; nullopt when Gmail holds none; an error for an empty messageId. A
  // person waits for it: tried again only while a new try can start by tryUntil.
  Result<std::optional<std::string>> FindByMessageID(const Context& ctx, std::string_view messageId,
                                                     Context::Deadline tryUntil);
  // The raw JSON of each mail setting by name ("filters", "send-as", ...) [1 each]; the first
  // failure is returned, with no map.
  Result<std::map<std::string, std::string>> Settings(const Context& ctx);

  // People and Calendar (0 units: not paced, still retried). Contact resource names must be
  // people/<id> or otherContacts/<id>; others fail "no contact <name>" before any request.
  // One page of the account's contacts; kSyncTokenExpired when syncToken is no longer accepted.
  Result<google::People> Contacts(const Context& ctx, std::string_view syncToken,
                                  std::string_view pageToken);
  // One page of the account's other contacts; kSyncTokenExpired as above.
  Result<google::People> OtherContacts(const Context& ctx, std::string_view syncToken,
                                       std::string_view pageToken);
  // Every contact group: resource name to its shown name. No partial result.
  Result<std::map<std::string, std::string>> ContactGroups(const Context& ctx);
  // A contact photo, at most 10 MiB (cut there without error). https only (plain http only while
  // the client itself runs against a loopback base); the bearer token goes only to the configured
  // API hosts and *.googleusercontent.com. A status other than 200: an APIError with that status.
  Result<std::string> Photo(const Context& ctx, std::string_view url);
  // Creates (empty resource name) or updates a contact; the saved person as raw JSON.
  Result<std::string> SaveContact(const Context& ctx, std::string_view resourceName,
                                  std::string_view personJson);
  Result<void> DeleteContact(const Context& ctx, std::string_view resourceName);
  // Every calendar-list entry as raw JSON, in page order. No partial result.
  Result<std::vector<std::string>> Calendars(const Context& ctx);
  // One page of a calendar's events (deleted ones included); kSyncTokenExpired on 410.
  Result<google::Events> Events(const Context& ctx, std::string_view calendarID,
                                std::string_view syncToken, std::string_view pageToken);
  // Creates (empty event id) or changes an event; the saved event as raw JSON.
  Result<std::string> SaveEvent(const Context& ctx, std::string_view calendarID,
                                std::string_view eventID, bool notify, std::string_view eventJson);
  // Deletes an event; one already deleted (410) counts as done.
  Result<void> DeleteEvent(const Context& ctx, std::string_view calendarID,
                           std::string_view eventID, bool notify);

  // End of resources.

 private:
  // GET of one message resource with the given query; 404 is kNotFound.
  Result<Message> getMessage(const Context& ctx, std::string_view id,
                             std::initializer_list<std::pair<const char*, const char*>> query, bool first = false);
  friend std::shared_ptr<Client> NewClient(const std::string&, const std::string&,
                                           std::optional<OAuthToken>, SaveHook, ClientOptions);
  Client() = default;
  // call() without the SetAnswered bookkeeping.
  Result<CallResponse> attempts(const Context& ctx, const CallRequest& req);
  // Hands a refusal of a Gmail call that will be tried again to the SetRetrying hook.
  void retrying(const CallRequest& req, const Error& refusal, std::chrono::microseconds wait);

  Hosts hosts_;
  Clock* clock_ = nullptr;
  std::unique_ptr<TokenChain> tokens_;
  std::unique_ptr<Limiter> limit_;
  std::string gmailBase_, uploadBase_, peopleBase_, calendarBase_;
  mutable std::mutex mu_;
  std::function<void(double)> limited_;  // guarded by mu_
  std::function<void(const Error&, std::chrono::microseconds)> retrying_;  // guarded by mu_
  std::function<void()> answered_;  // guarded by mu_
  std::atomic<bool> failing_{false};  // the last Gmail call that ended failed, or was refused and waits
};

// A client for one account from the OAuth client, the stored token (absent: the first call
// refreshes with an empty refresh token and fails) and a hook that stores refreshed tokens.
std::shared_ptr<Client> NewClient(const std::string& clientId, const std::string& clientSecret,
                                  std::optional<OAuthToken> tok, SaveHook save,
                                  ClientOptions opts = {});

}  // namespace ambervale::google
