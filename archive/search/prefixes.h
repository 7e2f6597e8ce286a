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
// Beside them, the phrases of the address columns: for each word of a sender's or recipients'
// column the words from it on (at most kPhraseWords, blank-separated), under one byte of its
// column (PhraseLead). A phrase of that column of no more words (a whole address, a domain, a
// local part, a name) is then the range of keys that begin with it, read as bits: FTS5 reads a
// phrase of words most messages hold ("example com") by merging the positions of all of them.
// A column of more than kPhraseColumnWords words keeps one key instead, the lead and "\x01": its
// row is asked of the full text. "all" under kPhrasesStateKey once every full-text row's are in.
inline constexpr size_t kPhraseWords = 6;
inline constexpr size_t kPhraseColumnWords = 4096;
inline constexpr const char* kPhrasesStateKey = "search_address_phrases";
inline std::string PhraseLead(int column) { return std::string(1, static_cast<char>(0x04 + column)); }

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

// ORs into words the rows whose column (kSenderColumn or kRecipientsColumn) holds one of the
// phrases (each its folded words, blank-separated), the last word of each a prefix when prefix
// is set; a row whose column keeps no phrases is asked of the full text with match (the same
// search as an FTS5 expression). Pending rows are read as Read does. The chunks before fromChunk
// are not read.
Result<void> ReadPhrases(sqlite3* db, db::Cache& stmts, int column, const std::vector<std::string>& phrases,
                         bool prefix, const std::string& match, std::vector<uint64_t>& words, const Context& ctx,
                         int64_t fromChunk = 0);

}  // namespace ambervale::archive::prefixes
