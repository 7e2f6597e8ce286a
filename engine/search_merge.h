// The order of a search over several accounts: each account's first rows, merged and cut.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/store.h"

namespace ambervale::engine {

// How many rows each account is asked for: offset + limit (limit below 1 counts as 1, a negative
// offset as 0), saturating.
int64_t searchDepth(const archive::Query& q);

// Sorts the concatenated rows stably by the query's key and direction ("from" and "subject" by
// their lower-cased texts, then by date, anything else by date) and cuts the query's page; total is kept.
archive::Results mergePage(archive::Results all, const archive::Query& q);

}  // namespace ambervale::engine
