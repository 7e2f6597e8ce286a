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

// Every request record, X(Record) each, in the worker's order. The worker's "status" has none: the
// status arrives as events (Status); nor has its "labels", whose counts the sidebar's mailboxes
// request carries.
#define AMBERVALE_API_REQUESTS(X)                                                                      \
  X(SetClient) X(SignIn) X(CancelSignIn) X(RemoveAccount) X(SetPaused) X(SyncNow) X(SetLocation)       \
  X(ImportTakeout) X(Search) X(Act) X(GetMessage) X(GetAttachment) X(SendMail) X(ContactsList)          \
  X(GetContact) X(SaveContact) X(DeleteContact) X(CalendarsList) X(OccurrencesList) X(SaveEvent)        \
  X(DeleteEvent) X(Mailboxes) X(Room) X(Answer) X(SnapshotsList) X(ExportSnapshot) X(SetSpam)           \
  X(ExportTakeout) X(SetBackup) X(BackupNow) X(SetSpeed) X(SetArchive) X(ExportMbox)
