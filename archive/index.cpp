// The search index: what a recorded message puts into the full-text table.
#include "archive/db.h"
#include "archive/store.h"

namespace ambervale::archive {

Result<void> Store::index(std::string_view id, std::string_view raw) { return {}; }

}  // namespace ambervale::archive
