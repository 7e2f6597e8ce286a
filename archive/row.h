// Reading a result row from the columns every row query selects first, in this order: id,
// thread_id, internal_date, sender, recipients, subject, snippet, labels, attachments, deleted.
#pragma once

#include "archive/db.h"
#include "archive/store.h"

namespace ambervale::archive {

Row rowFrom(const db::Stmt& st);

// The most of a subject, a sender and a recipient list that a row of a search result carries:
// lists show only their start, and a page of rows stays small whatever its mail holds (a subject
// of megabytes, a hundred thousand recipients). The message's view has them whole.
inline constexpr size_t kListedText = 4096;
// rowFrom with those texts cut at a character's end; a cut recipient list ends after its last
// whole recipient, with ", …" for the rest.
Row listedRow(const db::Stmt& st);

}  // namespace ambervale::archive
