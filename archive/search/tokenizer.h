// The search table's tokenizer, as the schema names it, for the words of a query or a row.
#pragma once
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "archive/store_impl.h"

namespace ambervale::archive {

class Tokenizer {
 public:
  explicit Tokenizer(sqlite3* db) {
    fts5_api* api = Fts5API(db);
    void* user = nullptr;
    if (!api || api->iVersion < 2 || api->xFindTokenizer(api, "unicode61", &user, &impl_) != SQLITE_OK) return;
    const char* args[] = {"remove_diacritics", "2"};
    if (impl_.xCreate(user, args, 2, &tok_) != SQLITE_OK) tok_ = nullptr;
  }
  ~Tokenizer() {
    if (tok_) impl_.xDelete(tok_);
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  bool ok() const { return tok_ != nullptr; }

  // The tokens of text as a prefix phrase of a query sees them; nothing when unavailable.
  std::optional<std::vector<std::string>> words(std::string_view text) {
    if (!tok_) return std::nullopt;
    std::vector<std::string> out;
    if (!each(text, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
              [&](std::string_view t) { out.emplace_back(t); })) {
      return std::nullopt;
    }
    return out;
  }

  // Calls f with each token of text; false when the tokenizer failed or is unavailable.
  template <class F>
  bool each(std::string_view text, int flags, F&& f) {
    if (!tok_) return false;
    auto add = [](void* ctx, int, const char* p, int n, int, int) {
      (*static_cast<std::remove_reference_t<F>*>(ctx))(std::string_view(p, static_cast<size_t>(n)));
      return SQLITE_OK;
    };
    return impl_.xTokenize(tok_, &f, flags, text.data(), static_cast<int>(text.size()), add) == SQLITE_OK;
  }

 private:
  fts5_tokenizer impl_{};
  Fts5Tokenizer* tok_ = nullptr;
};

}  // namespace ambervale::archive
