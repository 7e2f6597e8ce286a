// Reading a result row from the columns every row query selects first, in this order: id,
// thread_id, internal_date, sender, recipients, subject, snippet, labels, attachments, deleted.
#pragma once

#include "archive/db.h"
#include "archive/store.h"

namespace ambervale::archive {

Row rowFrom(const db::Stmt& st);

}  // namespace ambervale::archive
