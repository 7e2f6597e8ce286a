#include "ambervale/mail/mailbox_list.h"

#include <algorithm>
#include <utility>

#include <QScopeGuard>
#include <nlohmann/json.hpp>

#include "ambervale/common/format.h"

namespace ambervale::mail {
namespace {

const QString kListKey = QStringLiteral("list");

std::string text(const QString& s) { return s.toStdString(); }

nlohmann::json texts(const QStringList& l) {
  auto a = nlohmann::json::array();
  for (const auto& s : l) a.push_back(s.toStdString());
  return a;
}

// Every field of the record, its unread count included: a new record for the same place reloads.
QString mailboxText(const api::Mailbox& m) {
  nlohmann::json j = {{"key", text(m.key)},         {"name", text(m.name)},       {"kind", text(m.kind)},
                      {"label", text(m.label)},     {"labelName", text(m.labelName)},
                      {"without", m.without ? texts(*m.without) : nlohmann::json()},
                      {"deleted", m.deleted},       {"unread", m.unread},         {"actions", texts(m.actions)},
                      {"menu", texts(m.menu)},      {"leaves", texts(m.leaves)}};
  return QString::fromStdString(j.dump());
}

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString shownSender(const MessageRow& r) {
  // The address of "Name <address>", or the whole text when it has no angle brackets.
  QString address = r.from.trimmed();
  const auto open = address.lastIndexOf(QLatin1Char('<')), close = address.lastIndexOf(QLatin1Char('>'));
  if (open >= 0 && close > open) address = address.mid(open + 1, close - open - 1).trimmed();
  if (!r.account.isEmpty() && address.compare(r.account, Qt::CaseInsensitive) == 0) return QStringLiteral("Me");
  return r.sender.isEmpty() ? address : r.sender;
}

namespace {

// The parts of an address list, split at the commas outside quotes and angle brackets.
QStringList addressParts(const QString& list) {
  QStringList parts;
  QString part;
  bool quoted = false;
  int angle = 0;
  for (const QChar c : list) {
    if (c == QLatin1Char('"')) quoted = !quoted;
    else if (!quoted && c == QLatin1Char('<')) ++angle;
    else if (!quoted && c == QLatin1Char('>') && angle > 0) --angle;
    if (c == QLatin1Char(',') && !quoted && angle == 0) {
      parts << part.trimmed();
      part.clear();
    } else {
      part += c;
    }
  }
  parts << part.trimmed();
  parts.removeAll(QString());
  return parts;
}

}  // namespace

QString shownRecipients(const MessageRow& r) {
  QStringList names;
  for (const QString& part : addressParts(r.to)) {
    const auto open = part.lastIndexOf(QLatin1Char('<'));
    QString name = open > 0 ? part.left(open).trimmed() : QString();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
      name = name.mid(1, name.size() - 2).trimmed();
    if (name.isEmpty()) {
      name = part;
      const auto close = part.lastIndexOf(QLatin1Char('>'));
      if (open >= 0 && close > open) name = part.mid(open + 1, close - open - 1).trimmed();
    }
    names << name;
  }
  return names.join(QStringLiteral(", "));
}

bool MailboxList::showsRecipients() const {
  return mailbox_.kind == QStringLiteral("sent") || mailbox_.kind == QStringLiteral("drafts");
}

MailboxList::MailboxList(Model& zumbrel, QStringList emails, api::Mailbox mailbox, ReloadSidebars reloadSidebars,
                         QObject* parent)
    : QAbstractTableModel(parent),
      zumbrel_(zumbrel),
      emails_(std::move(emails)),
      mailbox_(std::move(mailbox)),
      reloadSidebars_(std::move(reloadSidebars)) {
  wait_.setSingleShot(true);
  wait_.setInterval(kSearchWaitMs);
  connect(&wait_, &QTimer::timeout, this, [this] { load(Mode::top); });
}

void MailboxList::start() {
  if (started_) return;
  started_ = true;
  lastQuery_ = query();
  if (search_.isEmpty()) {
    load(Mode::top);
  } else {
    wait_.start();
  }
}

QString MailboxList::query() const {
  return QStringList{emails_.join(QLatin1Char(',')), mailboxText(mailbox_), search_, flag(unread_), flag(starred_),
                     flag(attachments_), sortKey_, flag(ascending_)}
      .join(QLatin1Char('|'));
}

// The query task: cancelled and begun anew on each change; a search waits first, an empty one not.
void MailboxList::queryChanged() {
  emit stateChanged();
  if (!started_) return;
  const QString q = query();
  if (q == lastQuery_) return;
  lastQuery_ = q;
  wait_.stop();
  if (search_.isEmpty()) {
    load(Mode::top);
  } else {
    wait_.start();
  }
}

void MailboxList::setMailbox(api::Mailbox mailbox) {
  mailbox_ = std::move(mailbox);
  queryChanged();
}
void MailboxList::setSearch(const QString& text) {
  search_ = text;
  queryChanged();
}
void MailboxList::setUnread(bool on) {
  unread_ = on;
  queryChanged();
}
void MailboxList::setStarred(bool on) {
  starred_ = on;
  queryChanged();
}
void MailboxList::setAttachments(bool on) {
  attachments_ = on;
  queryChanged();
}
void MailboxList::arrivedChanged() { load(Mode::refresh); }

void MailboxList::sort(int column, Qt::SortOrder order) {
  sortKey_ = column == fromColumn      ? QStringLiteral("from")
             : column == subjectColumn ? QStringLiteral("subject")
                                       : QStringLiteral("date");
  ascending_ = order == Qt::AscendingOrder;
  queryChanged();
}

bool MailboxList::loading() const { return inFlight_[0] + inFlight_[1] + inFlight_[2] > 0; }

api::Search MailboxList::request(Mode mode) const {
  api::Search s;
  s.email = emails_.isEmpty() ? QString() : emails_.first();
  s.emails = emails_;
  s.text = search_;
  s.label = mailbox_.label;
  s.labelName = mailbox_.labelName;
  s.without = mailbox_.without.value_or(QStringList{});
  s.deleted = mailbox_.deleted;
  s.unread = unread_;
  s.starred = starred_;
  s.attachments = attachments_;
  s.sort = sortKey_;
  s.ascending = ascending_;
  const auto loaded = static_cast<qint64>(rows_.size());
  switch (mode) {
    case Mode::top: s.offset = 0, s.limit = kPage; break;
    case Mode::refresh: s.offset = 0, s.limit = std::max<qint64>(loaded, kPage); break;
    case Mode::next: s.offset = loaded, s.limit = kPage; break;
  }
  return s;
}

void MailboxList::load(Mode mode, std::function<void()> after) {
  if (mode == Mode::next && static_cast<qint64>(rows_.size()) >= total_) {
    if (after) after();
    return;
  }
  if (mode == Mode::next && loading()) {
    if (after) after();
    return;
  }
  if (mode == Mode::refresh && loading()) {
    refreshWanted_ = true;
    if (after) afterRefresh_.push_back(std::move(after));
    return;
  }
  // A load from the top or a refresh supersedes every load begun before it; a next page belongs to
  // the generation it was begun in.
  const auto ticket = mode == Mode::next ? current_ : (current_ = generations_.begin(kListKey));
  const QString q = query();
  ++inFlight_[static_cast<int>(mode)];
  emit stateChanged();
  zumbrel_.call(request(mode), false, this,
                [this, mode, ticket, q, after = std::move(after)](std::expected<api::SearchResults, client::ZumbrelError> r) {
                  --inFlight_[static_cast<int>(mode)];
                  if (generations_.current(ticket) && q == query()) {
                    if (r) {
                      problem_.reset();
                      total_ = r->total;
                      applyRows(mode, std::move(r->rows));
                    } else {
                      problem_ = r.error().description();
                    }
                  }
                  emit stateChanged();
                  if (after) after();
                  if (refreshWanted_ && !loading()) {
                    refreshWanted_ = false;
                    load(Mode::refresh, [afters = std::exchange(afterRefresh_, {})] {
                      for (const auto& a : afters) a();
                    });
                  }
                });
}

void MailboxList::applyRows(Mode mode, std::vector<MessageRow> rows) {
  applying_ = true;
  const auto done = qScopeGuard([this] { applying_ = false; });
  const int old = static_cast<int>(rows_.size());
  const int now = old + (mode == Mode::next ? static_cast<int>(rows.size()) : 0);
  if (mode == Mode::next) {
    if (rows.empty()) return;
    beginInsertRows({}, old, now - 1);
    std::ranges::move(rows, std::back_inserter(rows_));
    endInsertRows();
    return;
  }
  if (mode == Mode::top) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    ++topLoads_;
    // The newest row opens by itself; among equal dates the first. In any other order than newest
    // first the list opens at its first row, where the user looks.
    auto newest = std::ranges::max_element(rows_, [](const MessageRow& a, const MessageRow& b) { return a.date < b.date; });
    if (newest != rows_.end() && (sortKey_ != QStringLiteral("date") || ascending_)) newest = rows_.begin();
    if (newest == rows_.end()) {
      changeSelection({});
      opened_.reset();
    } else {
      auto first = std::ranges::find(rows_, newest->date, &MessageRow::date);
      changeSelection({first->key()});
      opened_ = first->key();
    }
    return;
  }
  // A refresh replaces the rows in place, so the table keeps its scroll position.
  const int fresh = static_cast<int>(rows.size());
  if (fresh < old) {
    beginRemoveRows({}, fresh, old - 1);
    rows_.resize(fresh);
    endRemoveRows();
  } else if (fresh > old) {
    beginInsertRows({}, old, fresh - 1);
    rows_.resize(fresh);
    endInsertRows();
  }
  rows_ = std::move(rows);
  if (fresh > 0) emit dataChanged(index(0, 0), index(fresh - 1, columnCount_ - 1));
  QSet<QString> kept;
  for (const auto& r : rows_) {
    if (selection_.contains(r.key())) kept.insert(r.key());
  }
  changeSelection(std::move(kept));
}

void MailboxList::setSelection(const QSet<QString>& ids) { changeSelection(ids); }

// Any selection but the one holding only the opened message forgets it, so from then on every
// message shown alone is marked read.
void MailboxList::changeSelection(QSet<QString> ids) {
  if (ids == selection_) return;
  selection_ = std::move(ids);
  if (!opened_ || selection_ != QSet<QString>{*opened_}) opened_.reset();
  emit stateChanged();
}

// The row the list moves to after an action is opened by itself, as the first one is: shown, and
// not marked read, as the person never chose it.
void MailboxList::openByItself(QSet<QString> ids) {
  opened_.reset();
  if (ids.size() == 1) opened_ = *ids.begin();
  const bool same = ids == selection_;
  changeSelection(std::move(ids));
  if (same) emit stateChanged();
}

std::vector<MessageRow> MailboxList::rowsFor(const QSet<QString>& ids) const {
  std::vector<MessageRow> out;
  for (const auto& r : rows_) {
    if (ids.contains(r.key())) out.push_back(r);
  }
  return out;
}

std::vector<MessageRow> MailboxList::chosen() const { return rowsFor(selection_); }

std::vector<MessageRow> MailboxList::menuRows(const std::optional<QString>& clicked) const {
  if (!clicked) return {};
  return rowsFor(selection_.contains(*clicked) ? selection_ : QSet<QString>{*clicked});
}

void MailboxList::perform(const std::vector<MessageRow>& rows, const QString& action, const QString& label) {
  api::Act act;
  for (const auto& r : rows) act.messages.push_back({r.account, r.messageID});
  act.do_ = action;
  act.label = label;
  QSet<QString> ids;
  for (const auto& r : rows) ids.insert(r.key());
  // The reply is not read: whatever it holds, the action succeeded.
  zumbrel_.call(std::string(api::Act::name), client::EncodeRequest(act), true, this, [this, ids, action](client::RawReply r) {
    if (!r) {
      problem_ = r.error().description();
      emit stateChanged();
      return;
    }
    problem_.reset();
    // Rows that leave (or are gone once refreshed) take a choice that was theirs alone to the row
    // after them, as a reader goes on.
    const bool theirs = !selection_.isEmpty() && (selection_ - ids).isEmpty();
    const QSet<QString> next = theirs ? nextAfter(ids) : QSet<QString>{};
    if (mailbox_.leaves.contains(action)) {
      if (theirs) openByItself(next);
      else changeSelection(selection_ - ids);
    }
    emit stateChanged();
    load(Mode::refresh, [this, theirs, next, ids] {
      if (theirs && selection_.isEmpty()) {
        // Every loaded row was acted on (Select All): the first row the refresh brought that
        // was not one of them.
        QSet<QString> to = next;
        if (rowsFor(to).empty()) {
          to.clear();
          const auto first = std::ranges::find_if(rows_, [&](const MessageRow& r) { return !ids.contains(r.key()); });
          if (first != rows_.end()) to.insert(first->key());
        }
        if (!to.isEmpty()) openByItself(to);
      }
      if (reloadSidebars_) reloadSidebars_(emails_);
    });
  });
}

QSet<QString> MailboxList::nextAfter(const QSet<QString>& gone) const {
  int last = -1;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (gone.contains(rows_[static_cast<size_t>(i)].key())) last = i;
  }
  if (last < 0) return {};
  for (int i = last + 1; i < static_cast<int>(rows_.size()); ++i) {
    if (!gone.contains(rows_[static_cast<size_t>(i)].key())) return {rows_[static_cast<size_t>(i)].key()};
  }
  for (int i = last - 1; i >= 0; --i) {
    if (!gone.contains(rows_[static_cast<size_t>(i)].key())) return {rows_[static_cast<size_t>(i)].key()};
  }
  return {};
}

Perform MailboxList::performer() {
  return [this](const std::vector<MessageRow>& rows, const QString& action, const QString& label) {
    perform(rows, action, label);
  };
}

void MailboxList::deleteChosen() {
  auto rows = chosen();
  if (!rows.empty()) perform(rows, QStringLiteral("trash"), QString());
}

QString MailboxList::countText(const QLocale& locale) const {
  if (total_ == 0) return {};
  return common::count(total_, locale) + QStringLiteral(" message") + (total_ == 1 ? QString() : QStringLiteral("s"));
}

MailboxList::Detail MailboxList::detail(const QLocale& locale) const {
  auto c = chosen();
  Detail d;
  if (c.size() == 1) {
    d.kind = Detail::message;
    d.marksRead = opened_ != c.front().key();
    d.row = std::move(c.front());
  } else if (c.size() > 1) {
    d.kind = Detail::several;
    d.text = QString::number(c.size()) + QStringLiteral(" messages chosen");
    // Only loaded rows can be chosen: when all of them are (Select All), said plainly while the
    // mailbox holds more, so no action seems to reach the rest.
    if (c.size() == rows_.size() && static_cast<qint64>(rows_.size()) < total_) {
      d.note = QStringLiteral("These are the %1 loaded messages of %2: an action acts on these %1 only. Scroll "
                              "down to load and choose more.")
                   .arg(common::count(static_cast<qint64>(rows_.size()), locale), common::count(total_, locale));
    }
  } else {
    d.text = total_ != 0 || loading() ? QStringLiteral("Choose a message") : QStringLiteral("No messages");
  }
  return d;
}

std::optional<MailboxList::NoMatch> MailboxList::noMatch() const {
  const bool narrowed = !search_.trimmed().isEmpty() || unread_ || starred_ || attachments_;
  if (!started_ || !narrowed || loading() || problem_ || total_ != 0 || !rows_.empty()) return std::nullopt;
  NoMatch n{QStringLiteral("No messages match")};
  if (mailbox_.kind != QStringLiteral("all")) {
    n.note = QStringLiteral("Only %1 was searched. All Mail may hold more.").arg(mailbox_.name);
  }
  return n;
}

int MailboxList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MailboxList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant MailboxList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const MessageRow& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case fromColumn: return showsRecipients() ? shownRecipients(r) : shownSender(r);
        case subjectColumn: return r.subject.isEmpty() ? QStringLiteral("(no subject)") : r.subject;
        case dateColumn: return common::shortDate(QDateTime::fromMSecsSinceEpoch(r.date), now_());
      }
      return {};
    case Qt::ToolTipRole:
      // The cells cut long texts with "…"; the whole sender (with the address) and subject here.
      switch (index.column()) {
        case fromColumn: {
          const QString whole = showsRecipients() ? r.to : r.from;
          return showsAccounts() ? whole + QLatin1Char('\n') + r.account : whole;
        }
        case subjectColumn: return data(index, Qt::DisplayRole);
      }
      return {};
    case idRole: return r.key();
    case unreadRole: return r.unread;
    case starredRole: return r.starred;
    case attachmentsRole: return r.attachments > 0;
    case accountRole: return showsAccounts() ? r.account : QString();
    case snippetRole: return r.snippet;
  }
  return {};
}

QVariant MailboxList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case fromColumn: return showsRecipients() ? QStringLiteral("To") : QStringLiteral("From");
    case subjectColumn: return QStringLiteral("Subject");
    case dateColumn: return QStringLiteral("Date");
  }
  return {};
}

bool MailboxList::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && static_cast<qint64>(rows_.size()) < total_ && !loading();
}

void MailboxList::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) load(Mode::next);
}

QHash<int, QByteArray> MailboxList::roleNames() const {
  auto names = QAbstractTableModel::roleNames();
  names.insert(idRole, "id");
  names.insert(unreadRole, "unread");
  names.insert(starredRole, "starred");
  names.insert(attachmentsRole, "attachments");
  names.insert(accountRole, "account");
  names.insert(snippetRole, "snippet");
  return names;
}

}  // namespace ambervale::mail
