#include "base/error.h"

#include <cstring>

namespace ambervale {

Error Error::Sentinel(std::string text) {
  Error e(std::move(text));
  e.id_ = std::make_shared<const int>(0);
  return e;
}

Error Error::withCause(const Error& c) const {
  Error e = *this;
  e.cause_ = std::make_shared<const Error>(c);
  return e;
}

Error Error::withText(std::string text) const {
  Error e = *this;
  e.text_ = std::move(text);
  return e;
}

bool Error::is(const Error& sentinel) const {
  if (!sentinel.id_) return false;
  for (const Error* e = this; e; e = e->cause()) {
    if (e->id_ == sentinel.id_) return true;
  }
  return false;
}

Error SystemError(std::string_view what, int code) {
  char buf[256];
  const char* msg = strerror_r(code, buf, sizeof buf);
  return Error::WithPayload(fmt::format("{}: {}", what, msg), Errno{code});
}

}  // namespace ambervale
