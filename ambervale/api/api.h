// Every request the program sends its worker, with the reply it reads, and the status tree: one
// header for the views. Each request record gives its worker request `name`, its payload through
// `toJson()` and its `Reply` type, which `decode<Reply>` reads strictly.
#pragma once

#include "ambervale/api/account_requests.h"
#include "ambervale/api/calendars.h"
#include "ambervale/api/contacts.h"
#include "ambervale/api/json.h"
#include "ambervale/api/mailboxes.h"
#include "ambervale/api/messages.h"
#include "ambervale/api/snapshots.h"
#include "ambervale/api/status.h"
