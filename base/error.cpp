#include "base/error.h"
#include "base/system_words.h"

#include <cerrno>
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

std::string SystemWords(const Error& err) {
  const Errno* n = err.as<Errno>();
  if (!n) return {};
  switch (n->code) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ENOENT: return "the file or folder is not there any more";
    case EACCES:
    case EPERM: return "ambervale is not allowed to use that file or folder";
    case EROFS: return "the disk can only be read, not written to";
    case EIO: return "the disk failed while reading or writing";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder, not a file";
    case ENAMETOOLONG: return "the name is too long for the disk";
    default: return {};
  }
}

std::string Worded(const Error& err) {
  const std::string words = SystemWords(err);
  if (words.empty()) return err.text();
  return fmt::format("{} ({})", words, err.text());
}

std::string PlainWords(const Error& err) {
  std::string words = SystemWords(err);
  return words.empty() ? err.text() : words;
}

}  // namespace ambervale
