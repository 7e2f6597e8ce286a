/*
 * Marks, for each thread, whether it is running an account task, and in builds without NDEBUG
 * aborts when such a thread asks for the engine mutex through engineLock. The other functions word
 * the reports on message files that changed or could not be read; those that report files left out
 * give an empty text for an empty list.
 */
#include "engine/internal.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include <fmt/ranges.h>

#include "engine/engine.h"

namespace ambervale::engine {
namespace {
thread_local bool tInAccountTask = false;
}

bool InAccountTask() { return tInAccountTask; }

// The destructor puts back the earlier value, not false, so a nested scope leaves the mark set
// until the outer one ends.
AccountTaskScope::AccountTaskScope() : was_(tInAccountTask) { tInAccountTask = true; }
AccountTaskScope::~AccountTaskScope() { tInAccountTask = was_; }

std::unique_lock<std::mutex> engineLock(std::mutex& mu) {
#ifndef NDEBUG
  if (tInAccountTask) {
    std::fputs("engine: an account task took the engine mutex\n", stderr);
    std::abort();
  }
#endif
  return std::unique_lock<std::mutex>(mu);
}

std::string changedFiles(size_t n) {
  if (n == 1) return "1 message file has changed since it was saved";
  return fmt::format("{} message files have changed since they were saved", n);
}

std::string listChanged(const std::vector<archive::Changed>& files) {
  std::string out;
  for (const auto& f : files) out += fmt::format("{}{} ({})", out.empty() ? "" : ", ", f.Path, f.How);
  return out;
}

std::string changedLeftOut(const std::vector<archive::Changed>& files) {
  if (files.empty()) return "";
  return fmt::format("{} and {} left out: {}", changedFiles(files.size()), files.size() == 1 ? "was" : "were",
                     listChanged(files));
}

std::string unreadLeftOut(const std::vector<std::string>& errors) {
  if (errors.empty()) return "";
  return fmt::format("{} message {} could not be read and {} left out: {}", errors.size(),
                     errors.size() == 1 ? "file" : "files", errors.size() == 1 ? "was" : "were",
                     fmt::join(errors, "; "));
}

// The id is the file name without its last extension: "mail/2026/03/abc.eml" gives "abc". Names
// that are no valid id are dropped, so the result may be shorter than files.
std::vector<std::string> changedIDs(const std::vector<archive::Changed>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::string id = std::filesystem::path(f.Path).stem().string();
    if (archive::ValidMessageID(id)) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace ambervale::engine
