// The archive's message rows in a snapshot's order (date, then id), a row at a time: a history
// snapshot of a million messages reads them several times rather than holding them all.
#pragma once

#include <filesystem>
#include <functional>

#include "archive/mail_store.h"
#include "archive/readonly.h"

namespace ambervale::archive {

// Reads through a read-only connection of its own (no request waits for it), every pass in one
// read transaction kept open while the reader lives, so that all its passes see one state.
class EntryReader {
 public:
  // The index of the account folder dir.
  static Result<EntryReader> Open(const std::filesystem::path& dir);
  // Every row in order, each handed to fn; an error of fn ends the pass with it.
  Result<void> each(const std::function<Result<void>(Entry&&)>& fn);

 private:
  explicit EntryReader(ReadOnly conn) : conn_(std::move(conn)) {}
  ReadOnly conn_;
};

}  // namespace ambervale::archive
