// The lowest layer of the client: the C bridge turned into asynchronous, typed operations. It has
// no state of its own; the worker, its supervisor and its newest event live in the bridge, once
// per process. Blocking bridge calls run on the thread pool "zumbrel.requests"; an event stream's
// wait loop runs on the one thread of "zumbrel.events". Every string the bridge returns is freed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include "ambervale/client/request.h"

namespace ambervale::client {

// The nine entry points; tests put a fake bridge in their place.
struct Bridge {
  std::function<char*(const char* path, const char* args)> start;
  std::function<char*(const char* name, const char* payload)> call;
  std::function<char*(const char* payload)> request;
  std::function<char*()> latest;
  std::function<char*()> waitForEvent;
  std::function<char*()> state;
  std::function<char*()> restarts;
  std::function<void()> stop;
  std::function<void(char*)> free;
  // The bridge library compiled into the program.
  static const Bridge& Real();
};

// Reads a bridge reply and frees it: NULL → notRunning; {"code","e"} → the error of that code;
// {"p":v} → v written compactly (integers exact); {} or a null payload → empty bytes. A text that
// is not a JSON object, or an error whose e or code is not a text, is badReply, never a success.
RawReply Unwrap(const Bridge& b, char* reply);

class Zumbrel {
 public:
  // Starts the worker at path through the bridge (arguments as a JSON list, none as ""). Fails
  // "already started" while the bridge supervises one, alreadyRunning when another process holds
  // the worker lock.
  static std::expected<Zumbrel, ZumbrelError> Start(const QString& workerPath, const QStringList& arguments,
                                                    const Bridge& bridge = Bridge::Real());
  // Start with the empty path: no in-process worker exists, so the worker never runs.
  static std::expected<Zumbrel, ZumbrelError> StartCompiledIn(const QStringList& arguments,
                                                              const Bridge& bridge = Bridge::Real());

  // Stops the supervisor and the worker; blocks up to about 5 s.
  void stop() const;
  // Blocking reads of the bridge; failures give unknown, 0 and empty bytes.
  WorkerState state() const;
  int64_t restarts() const;
  QByteArray latest() const;

  // Ends an event stream: its loop stops at the first event after cancel().
  class Stream {
   public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

   private:
    std::atomic<bool> cancelled_{false};
  };
  // Hands each event's payload to onEvent on the GUI thread, in order, until the stream is
  // cancelled or receiver is destroyed. Events that fail or carry nothing are skipped; events
  // that arrive while the loop is busy merge in the bridge (only the newest comes).
  std::shared_ptr<Stream> events(QObject* receiver, std::function<void(QByteArray)> onEvent) const;

  // One request on the request pool; done runs on the GUI thread with the payload bytes or the
  // error, and is dropped when context is given and destroyed first. No time limit.
  void call(const std::string& name, const std::string& body, QObject* context,
            std::function<void(RawReply)> done) const;
  // The same without a name.
  void send(const std::string& body, QObject* context, std::function<void(RawReply)> done) const;
  // A nameless request whose reply decodes as T; an empty payload is badReply "the worker
  // answered nothing".
  template <class T>
  void send(const std::string& body, QObject* context,
            std::function<void(std::expected<T, ZumbrelError>)> done) const {
    send(body, context, [done = std::move(done)](RawReply r) {
      if (!r) return done(std::unexpected(r.error()));
      if (r->isEmpty()) return done(std::unexpected(ZumbrelError::BadReply("the worker answered nothing")));
      done(DecodeReply<T>(*r));
    });
  }

  const Bridge& bridge() const { return *bridge_; }

 private:
  explicit Zumbrel(std::shared_ptr<const Bridge> b) : bridge_(std::move(b)) {}
  std::shared_ptr<const Bridge> bridge_;
};

}  // namespace ambervale::client
