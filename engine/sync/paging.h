// The page loop of the side syncs (contacts, other contacts, each calendar's events).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "google/gmail_records.h"

namespace ambervale::engine {

// Reads a listing page by page until its last: progress() before each page, read(page token)
// fetches one, take(page) stores what it holds. Answers the last page's nextSyncToken, or the
// first error; a page token given twice ends it with an error rather than reading for ever.
template <class Progress, class Read, class Take>
Result<std::string> readPages(Progress&& progress, Read&& read, Take&& take) {
  std::string page;
  google::PageTokens pages;
  for (;;) {
    progress();
    auto got = read(std::string_view(page));
    if (!got) return std::unexpected(got.error());
    if (Result<void> r = take(*got); !r) return std::unexpected(r.error());
    if (got->nextPageToken.empty()) return got->nextSyncToken;
    if (auto r = pages.advance(got->nextPageToken); !r) return std::unexpected(r.error());
    page = got->nextPageToken;
  }
}

}  // namespace ambervale::engine
