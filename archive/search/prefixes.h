// The bits kept for short prefixes of the full-text index's words (prefixes.cpp): for each
// chunk of 1024 rowids and each key (a word's first one, two or three code points, then its
// column's number as one byte), the rows whose column holds such a word. Rows written since the
// last merge wait in a pending table with their keys, which stands for them until merged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/db.h"
#include "base/context.h"
#include "base/error.h"

namespace ambervale::archive::prefixes {

inline constexpr int64_t kChunkRows = 1024;
inline constexpr size_t kMaxPoints = 3;
// The state key: "all" once every full-text row is in the bits, else the next rowid to build.
inline constexpr const char* kStateKey = "search_prefixes";
// Beside the bits, the words each address column (sender, recipients) has held and the pairs of
// neighbouring words ("mail de"), so that a prefix of such a column is spelt out as that column's
// words alone, or after another word as the words that followed it there (an address's last
// word, "com" or "de", begins a great many words): "all" once every full-text row's are in.
inline constexpr const char* kWordsStateKey = "search_address_words";
inline constexpr int kSenderColumn = 2, kRecipientsColumn = 3;

// The folded word of a query's text when it is one word of kMaxPoints code points or fewer.
std::optional<std::string> Short(sqlite3* db, std::string_view text);
// Whether searches may use the bits (or with kWordsStateKey the address columns' words): every
// full-text row is in them.
bool Ready(sqlite3* db, db::Cache& stmts, const char* key = kStateKey);
// ORs into words (bit r of words[r / 64] for rowid r) the rows with a word starting with prefix
// in one of the columns of mask (bit c for column c, 1 to 5), and takes out the pending rows
// without one. Ends with ctx's error when ctx ends.
Result<void> Read(sqlite3* db, db::Cache& stmts, std::string_view prefix, unsigned mask,
                  std::vector<uint64_t>& words, const Context& ctx);

}  // namespace ambervale::archive::prefixes
