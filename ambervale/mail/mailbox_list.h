// One mailbox's messages as the list shows them: the table spans the whole mailbox (its total),
// and the pages of the worker's "search" are fetched where the table looks, by offset (the far
// half of a date order as the first rows of the opposite order), while only the last few pages
// looked at are kept. Then the search text (waited on while typing), the three filters, the sort order sent
// to the worker, the selection and the message opened by itself, and every action through "act".
// QtCore only: the table view renders this model, and tests drive it without a display.
//
//   MailboxList list(model, {"a@x"}, inbox, [&](QStringList e) { labels.loadAll(e); });
//   list.start();                 // the first page, newest message selected
//   list.setSearch("from:bob");   // one search 300 ms after the last change
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSet>
#include <QTimer>

#include "ambervale/api/mailboxes.h"
#include "ambervale/api/messages.h"
#include "ambervale/api/status.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/keyed_task.h"
#include "ambervale/mail/message_commands.h"

namespace ambervale::mail {

inline constexpr int kPage = 200;
// Pages kept besides those holding a chosen row; older ones are fetched again when looked at.
inline constexpr int kKeptPages = 10;
inline constexpr int kSearchWaitMs = 300;

// The screen's arithmetic, in points: the list pane (least, default), the detail pane's least
// width, and each column's least and default width (From, Subject, Date).
inline constexpr int kListMinWidth = 280, kListWidth = 440, kDetailMinWidth = 320;
struct ColumnWidth {
  int least, normal;
};
inline constexpr ColumnWidth kColumnWidths[] = {{90, 150}, {140, 320}, {70, 90}};
// The From and Date widths in a list room wide, Subject taking the rest: Date as wide as its
// texts need (dateNeeds, at least its least), never cut at the edge; From as the person left it
// (from), giving way down to its least so that Subject keeps its least while it can.
struct FittedColumns {
  int from, date;
  bool operator==(const FittedColumns&) const = default;
};
FittedColumns fitColumns(int room, int from, int dateNeeds);
// A sender too wide for its cell, shortened as a reader looks for it: a name loses its end; a bare
// address keeps its domain whole and loses the middle of the part before the "@" ("jona…ncy@
// example.org"), or, when even "…@domain" is too wide, that part whole and the start of "@domain"
// ("…international.org"), never the domain's middle; in "Name <address>" the name gives way first,
// then goes. width measures a text as drawn.
QString elideSender(const QString& sender, int room, const std::function<int(const QString&)>& width);
inline constexpr const char* kSearchPrompt = "Search: words, from:, to:, subject:, has:attachment";

// The title bar's three filter toggles, in order: unread, starred, with attachments.
struct FilterToggle {
  const char* symbol;
  const char* tip;
};
inline constexpr FilterToggle kFilterToggles[] = {
    {"circle.fill", "Unread only"}, {"star", "Starred only"}, {"paperclip", "With attachments only"}};

// How much of what a sender wrote a list row or a header shows (the whole a click away in the
// viewer): a subject and a name by their first characters, an address list by its first few.
inline constexpr qsizetype kSubjectShown = 300;
inline constexpr qsizetype kSenderShown = 200;
inline constexpr qsizetype kRecipientsShown = 10;

// The first `most` parts of an address list (split at the commas outside quotes and angle
// brackets, each trimmed, empty ones left out) and how many it holds in all.
struct AddressParts {
  QStringList first;
  qint64 total = 0;
};
AddressParts firstAddresses(const QString& list, qsizetype most = std::numeric_limits<qsizetype>::max());
QStringList addressParts(const QString& list);

// The From cell's text: "Me" for mail from the row's own account, whatever name that mail
// carries, else the worker's sender (its address when the sender is empty).
QString shownSender(const MessageRow& r);
// The To cell's text in Sent and Drafts: each of the first few recipients' name, else its address,
// joined with ", ", and "…" after them when there are more.
QString shownRecipients(const MessageRow& r);

// Where the person left a mailbox's list, kept for the next start: the chosen rows (each key
// "account|messageID" with its place in the list), the top row shown (its place and key), the
// mailbox's total then, and the order and filters the places were counted in. The search text is
// not kept: a search is a passing question, and its places say nothing about the mailbox's own.
struct ListPlace {
  struct Row {
    QString key;
    qint64 at = 0;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> chosen;  // in list order
  qint64 top = 0;
  QString topKey;  // "" when that row was not held
  qint64 total = 0;
  QString sortKey = QStringLiteral("date");
  bool ascending = false;
  bool unread = false, starred = false, attachments = false;
  bool operator==(const ListPlace&) const = default;
};
QString listPlaceText(const ListPlace& p);
// Unreadable text gives none.
std::optional<ListPlace> listPlaceFromText(const QString& text);

// Whether the worker's calls for the accounts of a failed action answer again, as the accounts'
// own errors tell: once the error one of them showed at the failure or since has gone (to none,
// or back to a text it showed before it), Google answers again and the failure's words may go.
// An account whose error never moves says nothing either way.
class AnswersAgain {
 public:
  AnswersAgain(const QStringList& accounts, const std::optional<api::Status>& now);
  // A newer status; true from the first in which one of the accounts answers again.
  bool take(const api::Status& s);

 private:
  std::map<QString, QStringList> seen_;  // each account's error texts in the order shown, "" too
  bool back_ = false;
};

class MailboxList : public QAbstractTableModel {
  Q_OBJECT
 public:
  using Model = client::WorkerModel<api::Status>;
  // Reloads the sidebars of these accounts after an action, so their counts follow.
  using ReloadSidebars = std::function<void(const QStringList& emails)>;

  enum Column { fromColumn, subjectColumn, dateColumn, columnCount_ };
  // What the cell delegates read beyond the display text.
  enum Role {
    idRole = Qt::UserRole + 1,  // the row's key "account|messageID"
    unreadRole,
    starredRole,
    attachmentsRole,  // true when the row has attachments
    accountRole,      // the row's account when the list covers two or more, else ""
    snippetRole,
  };

  // How the detail pane reads: one message, several chosen, or a hint.
  struct Detail {
    enum Kind { message, several, hint } kind = hint;
    QString text;                   // "<n> messages chosen", "Choose a message", "No messages"
    QString note;                   // every loaded row chosen while the mailbox holds more
    std::optional<MessageRow> row;  // the one message
    bool marksRead = false;         // the viewer marks the one message read when it is unread
  };

  MailboxList(Model& zumbrel, QStringList emails, api::Mailbox mailbox, ReloadSidebars reloadSidebars,
              QObject* parent = nullptr);

  // The list came on screen: the first load for the current query.
  void start();

  // Inputs and controls. Each change of the query reloads from the top (after the wait while the
  // search text changes). A new order or filter keeps the chosen rows chosen while they are still
  // in the list, wherever it puts them; the load chooses the newest only when none is (and after
  // any other change).
  void setMailbox(api::Mailbox mailbox);
  void setSearch(const QString& text);
  void setUnread(bool on);
  void setStarred(bool on);
  void setAttachments(bool on);
  // New mail for these accounts: the loaded range again from the start.
  void arrivedChanged();

  // Before start(): the list opens where it was left. The order and filters are taken at once; the
  // first load from the top then fetches the pages of the kept places (and where mail come since
  // would have moved them), and chooses the kept rows found there by key, opened by themselves,
  // with the top row kept (found by key, else at its place) at the top. When none of the chosen
  // rows is there any more, it opens as without a place kept: the newest, at the top. The person's
  // own search, filter, order or choice before then drops it (a new record of the mailbox not).
  void restore(ListPlace place);
  bool restoring() const { return restore_.has_value(); }
  // Restores applied so far, and the row each put at the top.
  int restores() const { return restores_; }
  qint64 restoredTop() const { return restoredTop_; }
  // A choice kept through a new order or filter that its first page does not hold: its places
  // are asked for, their pages fetched, and the first chosen row then brought into view. How many
  // times so far, and the row brought.
  int reveals() const { return reveals_; }
  qint64 revealed() const { return revealed_; }
  // What is kept of the list now, with this row at the top of the table: none before the first
  // rows are in, while a restore is on its way and while a search is typed.
  std::optional<ListPlace> kept(int topRow) const;

  // The table's selection by row id, and the rows it names in list order.
  void setSelection(const QSet<QString>& ids);
  // Home, End and a row far away: the row at this place alone is chosen, once its page is in.
  void chooseAt(int row);
  // Select All with the rows first to last on screen: every loaded row of the one unbroken run of
  // held rows around the first of them held (never a page held elsewhere); nothing while none is.
  void chooseRunAround(int first, int last);
  // The places of the first and last row of the unbroken run of held rows around this held row.
  std::optional<std::pair<int, int>> heldRun(int row) const;
  const QSet<QString>& selection() const { return selection_; }
  // The chosen rows: the held ones in list order, then those a new order put where no page is held.
  std::vector<MessageRow> chosen() const;
  // The loaded rows whose ids are in ids, in list order (a context menu's targets).
  std::vector<MessageRow> rowsFor(const QSet<QString>& ids) const;
  // The context menu's rows for a click on this row id: the whole choice when the row belongs to
  // it, else that row alone; none for a click on empty space.
  std::vector<MessageRow> menuRows(const std::optional<QString>& clicked) const;

  // Sends "act" for the rows; on success drops leaving rows from the selection, refreshes, then
  // reloads the sidebars. Returns at once.
  void perform(const std::vector<MessageRow>& rows, const QString& action, const QString& label);
  Perform performer();
  // The delete command: the chosen rows to the trash, in every mailbox.
  void deleteChosen();

  // State.
  // The loaded rows in list order, and the row at a place of the table when its page is in.
  std::vector<MessageRow> rows() const;
  const MessageRow* rowAt(int row) const;
  int loadedCount() const;
  // The places of the loaded rows with these ids, in list order.
  std::vector<int> placesOf(const QSet<QString>& ids) const;
  // The pages held now (their first rows' places).
  std::vector<int> pagesHeld() const;
  qint64 total() const { return total_; }
  const std::optional<QString>& opened() const { return opened_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool loading() const;
  // True while a reply is being applied: the table's own selection changes then are not the user's.
  bool applying() const { return applying_; }
  const QStringList& emails() const { return emails_; }
  const api::Mailbox& mailbox() const { return mailbox_; }
  const QString& search() const { return search_; }
  bool unread() const { return unread_; }
  bool starred() const { return starred_; }
  bool attachments() const { return attachments_; }
  QString sortKey() const { return sortKey_; }
  bool ascending() const { return ascending_; }
  // Accounts, mailbox, search, filters and sort order joined with "|"; compared only for change.
  QString query() const;
  // "" at 0, else the grouped total and " message" / " messages".
  QString countText(const QLocale& locale = QLocale()) const;
  Detail detail(const QLocale& locale = QLocale()) const;
  // Over the empty table once a search or a filter found nothing: "No messages match" and, in a
  // mailbox other than All Mail, that All Mail may hold more. None otherwise.
  struct NoMatch {
    QString text, note;
  };
  std::optional<NoMatch> noMatch() const;
  // Loads from the top applied so far: the table goes back to its first row with each.
  int topLoads() const { return topLoads_; }
  // The From cells show each row's account when the list covers two or more.
  bool showsAccounts() const { return emails_.size() >= 2; }
  // Sent and Drafts show whom each message goes to, under "To", where other mailboxes show From.
  bool showsRecipients() const;

  // The table. sort() only records the order the worker is asked for; rows are never sorted here.
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order) override;
  QHash<int, QByteArray> roleNames() const override;

  // The clock the Date column reads "today" from; tests pin it.
  void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }

 signals:
  // The selection, opened, problem, loading, total or a control changed.
  void stateChanged();

 private:
  // find: where a new order put chosen rows that its first page does not hold.
  enum class Mode { top, refresh, page, find };
  // A run of rows to fetch: its first place and its length.
  struct Span {
    qint64 offset, count;
  };
  // typed: the search text changed, and waits for the next key.
  void queryChanged(bool typed = false);
  // The person moved the search, a filter, the order or the choice (moved): a restore on its way is dropped.
  void personChanged(bool moved);
  void load(Mode mode, std::function<void()> after = {}, Span span = {});
  void send(Mode mode, Span span, common::KeyedTask::Ticket ticket, std::function<void()> after);
  // One search of a load, from its sending to its answer.
  struct Asking {
    Mode mode;
    Span span;
    common::KeyedTask::Ticket ticket;
    QString q;  // the query it was asked for
    QList<int> pages;
    std::function<void()> after;
  };
  void ask(Asking a);
  void answered(Asking a, bool reversed, quint64 edits, std::expected<api::SearchResults, client::ZumbrelError> r);
  // The worker ends a list's searches under way once a first page (offset 0) of another order
  // begins, and a far page of a date order is asked as the first rows of the opposite order: true
  // when s, of the query q, would end one of this list's own searches under way or be ended by it.
  bool clashes(const QString& q, const api::Search& s) const;
  void applyRows(Mode mode, Span span, qint64 total, std::vector<MessageRow> rows);
  void setTotal(qint64 total);
  void evict();
  // A page the table looked at and does not hold: fetched on the next turn, one fetch at a time.
  void want(int page) const;
  void fetchWanted();
  void chooseWaiting();
  // The newest row of the first page opens by itself, as on opening.
  void openNewest();
  void beginRestore();
  void endRestore();
  void changeSelection(QSet<QString> ids);
  // A new order or filter keeps the choice: taken before its load from the top, applied by it.
  void carryChoice();
  void applyCarried();
  // Asks where the order puts these chosen rows, fetches their pages, then reveals the first.
  void locate(const std::vector<MessageRow>& rows);
  void located(const std::vector<api::SearchPlace>& places);
  // The pages not held whole fetched; done once they are all in (at once when none is to fetch).
  void fetchPages(std::set<int> pages, std::function<void()> done);
  void openByItself(QSet<QString> ids);
  // The row after the last of these in list order that is not one of them, else the one before.
  QSet<QString> nextAfter(const QSet<QString>& gone) const;
  api::Search request(Mode mode, Span span) const;
  // The loaded pages as runs of neighbours, for a refresh.
  std::vector<Span> runs() const;
  // Held with every row it spans (a page left short by rows gone is not).
  bool whole(int page) const;
  // What Gmail took, shown at once, before the refresh that follows confirms it: rows that leave
  // the mailbox go, a star or a read mark changes on the row.
  void applyTaken(const QSet<QString>& ids, const QString& action);
  // The held rows at these places (neighbours, first to last) out of the table; those after them move up.
  void removePlaces(int first, int last);

  Model& zumbrel_;
  QStringList emails_;
  api::Mailbox mailbox_;
  ReloadSidebars reloadSidebars_;
  std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };

  // The pages held, by page number, each up to kPage rows; when each was last looked at.
  std::map<int, std::vector<MessageRow>> pages_;
  mutable std::map<int, quint64> looked_;
  mutable quint64 clock_ = 0;
  mutable QSet<int> wanted_;
  mutable bool fetchQueued_ = false;
  QSet<int> fetching_;
  std::optional<int> waitingChoice_;  // a place to choose once its page is in
  std::optional<ListPlace> restore_;  // the place to open at, until its pages are in
  int restores_ = 0;
  int reveals_ = 0;
  qint64 revealed_ = 0;
  int revealRound_ = 0;  // each locate begins one; the person's own move ends it
  std::vector<api::MessageRef> finding_;
  std::vector<api::SearchPlace> placesFound_;  // of the find answered last, for its after
  int restoreRound_ = 0;  // each load from the top fetches the kept places anew
  qint64 restoredTop_ = 0;
  qint64 total_ = 0;
  QSet<QString> selection_;
  // The chosen rows still in the list under a new order or filter, until its first page is in
  // (and whether the one of them was opened by itself).
  struct Carried {
    std::vector<MessageRow> rows;
    bool opened = false;
  };
  std::optional<Carried> carry_;
  // Chosen rows held in no page: the new order put them further down. The viewer and the actions
  // still reach them; a page that brings one holds it from then on.
  std::vector<MessageRow> aside_;
  std::optional<QString> opened_;
  std::optional<QString> problem_;
  // While problem_ is a failed action's: what says when its accounts' calls answer again.
  std::optional<AnswersAgain> answers_;
  void setProblem(std::optional<QString> p, std::optional<AnswersAgain> answers = std::nullopt);
  QString search_;
  bool unread_ = false, starred_ = false, attachments_ = false;
  QString sortKey_ = QStringLiteral("date");
  bool ascending_ = false;

  QString lastQuery_;
  bool started_ = false;
  bool applying_ = false;
  int topLoads_ = 0;
  QTimer wait_;
  // Loads under way, and of them page fetches (one at a time); a refresh waits for them all.
  int inFlight_ = 0;
  // Local changes applied so far: a page or refresh asked before one may hold rows where they were.
  quint64 edits_ = 0;
  int pageLoads_ = 0;
  QSet<int> latest_;  // the pages the table looked at last, to fetch when the fetch under way is in
  // A refresh asked while loads were under way, with what each asker does after it; it runs once
  // they are all done, as they may have read the worker before the change it is asked for.
  bool refreshWanted_ = false;
  std::vector<std::function<void()>> afterRefresh_;
  // Each load from the top or refresh begins a generation; older replies are dropped.
  common::KeyedTask generations_;
  common::KeyedTask::Ticket current_;
  // The searches under way: the query each was asked for, its direction and whether it is a first
  // page; and the page and refresh searches held back until those they clash with are in.
  struct Asked {
    QString query;
    bool ascending = false, first = false;
  };
  std::map<quint64, Asked> asked_;
  quint64 asks_ = 0;
  std::vector<Asking> heldBack_;
};

}  // namespace ambervale::mail
