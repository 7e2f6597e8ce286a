#include "ambervale/mail/mailbox_list.h"

#include <algorithm>
#include <limits>
#include <set>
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

AddressParts firstAddresses(const QString& list, qsizetype most) {
  AddressParts out;
  qsizetype from = 0;
  bool quoted = false;
  int angle = 0;
  auto take = [&](qsizetype end) {
    const QStringView part = QStringView(list).mid(from, end - from).trimmed();
    from = end + 1;
    if (part.isEmpty()) return;
    if (out.total++ < most) out.first << part.toString();
  };
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QChar c = list[i];
    if (c == QLatin1Char('"')) quoted = !quoted;
    else if (!quoted && c == QLatin1Char('<')) ++angle;
    else if (!quoted && c == QLatin1Char('>') && angle > 0) --angle;
    else if (c == QLatin1Char(',') && !quoted && angle == 0) take(i);
  }
  take(list.size());
  return out;
}

QStringList addressParts(const QString& list) { return firstAddresses(list).first; }


namespace {

// The recipients with their addresses, as far as a tooltip shows them.
QString recipientsTip(const QString& to) {
  const AddressParts parts = firstAddresses(to, kRecipientsShown);
  QStringList shown;
  for (const QString& p : parts.first) shown << common::cutAt(p, kSenderShown);
  if (parts.total > parts.first.size()) shown << QStringLiteral("\u2026");
  return shown.join(QStringLiteral(", "));
}

}  // namespace

QString shownRecipients(const MessageRow& r) {
  QStringList names;
  // No cell shows more than its first few: a list of 100,000 is not read past them at each paint.
  const AddressParts parts = firstAddresses(r.to, kRecipientsShown);
  for (const QString& part : parts.first) {
    const auto open = part.lastIndexOf(QLatin1Char('<'));
    QString name = open > 0 ? part.left(open).trimmed() : QString();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
      name = name.mid(1, name.size() - 2).trimmed();
    if (name.isEmpty()) {
      name = part;
      const auto close = part.lastIndexOf(QLatin1Char('>'));
      if (open >= 0 && close > open) name = part.mid(open + 1, close - open - 1).trimmed();
    }
    names << common::cutAt(name, kSenderShown);
  }
  if (parts.total > parts.first.size()) names << QStringLiteral("\u2026");
  return names.join(QStringLiteral(", "));
}

AnswersAgain::AnswersAgain(const QStringList& accounts, const std::optional<api::Status>& now) {
  for (const auto& a : accounts) seen_[a];
  if (now) take(*now);
}

bool AnswersAgain::take(const api::Status& s) {
  for (const auto& a : s.accounts) {
    const auto it = seen_.find(a.email);
    if (it == seen_.end()) continue;
    QStringList& seen = it->second;
    if (!seen.isEmpty() && seen.back() == a.error) continue;
    if (!seen.isEmpty() && (a.error.isEmpty() || seen.contains(a.error))) back_ = true;
    seen << a.error;
  }
  return back_;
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
  wait_.setTimerType(Qt::PreciseTimer);
  connect(&wait_, &QTimer::timeout, this, [this] { load(Mode::top); });
  connect(&zumbrel_, &client::WorkerModelBase::stateChanged, this, [this] {
    if (answers_ && zumbrel_.state() && answers_->take(*zumbrel_.state())) {
      setProblem(std::nullopt);
      emit stateChanged();
    }
  });
}

void MailboxList::setProblem(std::optional<QString> p, std::optional<AnswersAgain> answers) {
  problem_ = std::move(p);
  answers_ = std::move(answers);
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
void MailboxList::queryChanged(bool typed) {
  emit stateChanged();
  if (!started_) return;
  const QString q = query();
  if (q == lastQuery_) return;
  lastQuery_ = q;
  // Only typing waits for the next key: a new order or filter over the text typed loads at once,
  // unless the text itself is still being waited on.
  const bool waiting = wait_.isActive();
  wait_.stop();
  if (search_.isEmpty() || (!typed && !waiting)) {
    load(Mode::top);
  } else {
    wait_.start();
  }
}

// Another search, filter, order or choice after the start: the person has moved on from the place kept.
void MailboxList::personChanged(bool moved) {
  if (!started_ || !moved) return;
  restore_.reset();
  ++revealRound_;
}

void MailboxList::setMailbox(api::Mailbox mailbox) {
  const QString before = query();
  mailbox_ = std::move(mailbox);
  if (query() != before) carry_.reset();
  queryChanged();
}
void MailboxList::setSearch(const QString& text) {
  personChanged(text != search_);
  if (text != search_) carry_.reset();
  search_ = text;
  queryChanged(true);
}
void MailboxList::setUnread(bool on) {
  personChanged(on != unread_);
  if (on != unread_) carryChoice();
  unread_ = on;
  queryChanged();
}
void MailboxList::setStarred(bool on) {
  personChanged(on != starred_);
  if (on != starred_) carryChoice();
  starred_ = on;
  queryChanged();
}
void MailboxList::setAttachments(bool on) {
  personChanged(on != attachments_);
  if (on != attachments_) carryChoice();
  attachments_ = on;
  queryChanged();
}

// Taken from the rows as they are, before the load from the top replaces them; again at a second
// change before it.
void MailboxList::carryChoice() {
  if (!started_) return;
  carry_ = Carried{chosen(), opened_ && selection_ == QSet<QString>{*opened_}};
}

// The carried rows the first page holds, and those it does not that the filters still let in (the
// search text and the mailbox are those they were found by): chosen as before, the one opened by
// itself still so (not marked read). None left: the newest, as on opening.
void MailboxList::applyCarried() {
  const Carried c = *std::exchange(carry_, std::nullopt);
  QSet<QString> first;
  if (const auto held = pages_.find(0); held != pages_.end()) {
    for (const auto& r : held->second) first.insert(r.key());
  }
  const auto listed = [&](const MessageRow& r) {
    return (!unread_ || r.unread) && (!starred_ || r.starred) && (!attachments_ || r.attachments > 0);
  };
  QSet<QString> keys;
  std::vector<MessageRow> aside;
  for (const auto& r : c.rows) {
    if (first.contains(r.key())) {
      keys.insert(r.key());
    } else if (listed(r)) {
      keys.insert(r.key());
      aside.push_back(r);
    }
  }
  if (keys.isEmpty()) {
    openNewest();
    return;
  }
  aside_ = std::move(aside);
  opened_ = c.opened && keys.size() == 1 ? std::optional(*keys.begin()) : std::nullopt;
  changeSelection(std::move(keys));
  if (!aside_.empty()) locate(aside_);
}

// At most this many of the rows set aside are placed: each place is counted through the order.
constexpr size_t kLocateAtMost = 10;

void MailboxList::locate(const std::vector<MessageRow>& rows) {
  finding_.clear();
  for (const auto& r : rows) {
    if (finding_.size() == kLocateAtMost) break;
    finding_.push_back({r.account, r.messageID});
  }
  const int round = ++revealRound_;
  // The places come in placesFound_ just before this runs.
  load(Mode::find, [this, round] {
    if (round == revealRound_) located(std::exchange(placesFound_, {}));
  });
}

void MailboxList::located(const std::vector<api::SearchPlace>& places) {
  const int round = revealRound_;
  std::set<int> pages;
  for (const auto& p : places) {
    if (p.at >= 0 && p.at < total_) pages.insert(static_cast<int>(p.at / kPage));
  }
  const auto reveal = [this, round] {
    if (round != revealRound_) return;
    const std::vector<int> at = placesOf(selection_);
    if (at.empty()) return;
    revealed_ = at.front();
    ++reveals_;
    emit stateChanged();
  };
  fetchPages(std::move(pages), reveal);
}

void MailboxList::fetchPages(std::set<int> pages, std::function<void()> done) {
  std::erase_if(pages, [this](int p) { return whole(p); });
  if (pages.empty()) {
    done();
    return;
  }
  auto left = std::make_shared<size_t>(pages.size());
  for (int p : pages) {
    const qint64 at = static_cast<qint64>(p) * kPage;
    load(Mode::page,
         [left, done] {
           if (--*left == 0) done();
         },
         {at, std::min<qint64>(kPage, total_ - at)});
  }
}
void MailboxList::arrivedChanged() { load(Mode::refresh); }

void MailboxList::sort(int column, Qt::SortOrder order) {
  const QString before = query();
  // Sent and Drafts show the recipients in that column: they sort by what they show.
  sortKey_ = column == fromColumn      ? (showsRecipients() ? QStringLiteral("to") : QStringLiteral("from"))
             : column == subjectColumn ? QStringLiteral("subject")
                                       : QStringLiteral("date");
  ascending_ = order == Qt::AscendingOrder;
  personChanged(query() != before);
  if (query() != before) carryChoice();
  queryChanged();
}

bool MailboxList::loading() const { return inFlight_ > 0; }

namespace {

// Far into a date order, the rows are asked for as the first ones of the opposite order, which the
// worker reaches without walking past everything before them.
bool fromTheEnd(const QString& sortKey, qint64 offset, qint64 count, qint64 total) {
  return sortKey == QStringLiteral("date") && total > 0 && offset + count / 2 > total / 2;
}

}  // namespace

api::Search MailboxList::request(Mode mode, Span span) const {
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
  if (mode == Mode::top) {
    s.offset = 0, s.limit = kPage;
    return s;
  }
  if (mode == Mode::find) {
    // The first row of the same order (a first page, as the load from the top it follows) and the
    // places of the rows asked for.
    s.offset = 0, s.limit = 1;
    s.find = finding_;
    return s;
  }
  s.offset = span.offset, s.limit = span.count;
  // A refresh of the first rows asks for at least a page, so mail come meanwhile is seen.
  if (mode == Mode::refresh && span.offset == 0) s.limit = std::max<qint64>(span.count, kPage);
  if (span.offset > 0 && span.offset < total_ && fromTheEnd(sortKey_, span.offset, span.count, total_)) {
    const qint64 n = std::min(span.count, total_ - span.offset);
    s.ascending = !ascending_;
    s.offset = total_ - span.offset - n;
    s.limit = n;
  }
  return s;
}

std::vector<MailboxList::Span> MailboxList::runs() const {
  std::vector<Span> out;
  for (const auto& [page, rows] : pages_) {
    // Whole pages, so a page left short by rows gone is filled again.
    const qint64 at = static_cast<qint64>(page) * kPage;
    const qint64 n = std::max<qint64>(static_cast<qint64>(rows.size()), std::min<qint64>(kPage, total_ - at));
    if (!out.empty() && out.back().offset + out.back().count == at && out.back().count % kPage == 0) {
      out.back().count += n;
    } else {
      out.push_back({at, n});
    }
  }
  if (out.empty()) out.push_back({0, kPage});
  return out;
}

bool MailboxList::whole(int page) const {
  const auto it = pages_.find(page);
  if (it == pages_.end()) return false;
  const qint64 room = std::min<qint64>(kPage, total_ - static_cast<qint64>(page) * kPage);
  return static_cast<qint64>(it->second.size()) >= room;
}

void MailboxList::load(Mode mode, std::function<void()> after, Span span) {
  if (mode == Mode::refresh) {
    if (loading()) {
      refreshWanted_ = true;
      if (after) afterRefresh_.push_back(std::move(after));
      return;
    }
    // Each run of held pages again, one request a run; after runs once they are all in.
    current_ = generations_.begin(kListKey);
    const auto all = runs();
    auto left = std::make_shared<size_t>(all.size());
    auto done = std::make_shared<std::function<void()>>(std::move(after));
    for (const Span& r : all) {
      send(Mode::refresh, r, current_, [left, done] {
        if (--*left == 0 && *done) (*done)();
      });
    }
    return;
  }
  // A load from the top supersedes every load begun before it; a page belongs to the generation
  // it was begun in.
  if (mode == Mode::top) {
    current_ = generations_.begin(kListKey);
    waitingChoice_.reset();
  }
  send(mode, span, current_, std::move(after));
}

void MailboxList::send(Mode mode, Span span, common::KeyedTask::Ticket ticket, std::function<void()> after) {
  Asking a{mode, span, std::move(ticket), query(), {}, std::move(after)};
  ++inFlight_;
  if (mode == Mode::refresh || mode == Mode::page) {
    if (mode == Mode::page) ++pageLoads_;
    for (qint64 p = span.offset / kPage; p * kPage < span.offset + span.count; ++p) a.pages << static_cast<int>(p);
    for (int p : a.pages) fetching_.insert(p);
  }
  emit stateChanged();
  ask(std::move(a));
}

bool MailboxList::clashes(const QString& q, const api::Search& s) const {
  const bool first = s.offset <= 0;
  return std::ranges::any_of(asked_, [&](const auto& e) {
    return e.second.query == q && e.second.ascending != s.ascending && (first || e.second.first);
  });
}

void MailboxList::ask(Asking a) {
  // Held back while a search that would end it (or that it would end) was under way: by now it
  // may be for rows nobody waits for.
  if (a.q != query() || !generations_.current(a.ticket)) {
    answered(std::move(a), false, edits_, std::unexpected(client::ZumbrelError::Failed({})));
    return;
  }
  const api::Search req = request(a.mode, a.span);
  if (a.mode != Mode::top && clashes(a.q, req)) {
    heldBack_.push_back(std::move(a));
    return;
  }
  const quint64 id = ++asks_;
  asked_[id] = {a.q, req.ascending, req.offset <= 0};
  const bool reversed = req.ascending != ascending_;
  zumbrel_.call(req, false, this,
                [this, id, reversed, edits = edits_, a = std::move(a)](
                    std::expected<api::SearchResults, client::ZumbrelError> r) mutable {
                  asked_.erase(id);
                  answered(std::move(a), reversed, edits, std::move(r));
                });
}

void MailboxList::answered(Asking a, bool reversed, quint64 edits,
                           std::expected<api::SearchResults, client::ZumbrelError> r) {
  --inFlight_;
  if (a.mode == Mode::page) --pageLoads_;
  for (int p : a.pages) fetching_.remove(p);
  // Rows asked for before a local change are dropped; their pages are asked again where the
  // table looks, and the refresh after the change brings the rest. A search of a load the list has
  // given up (a later load from the top, another query) is dropped whatever it answers, an error
  // too: the worker ends such searches when the next one begins.
  const bool placed = a.mode == Mode::top || edits == edits_;
  if (generations_.current(a.ticket) && a.q == query() && placed) {
    if (r && a.mode == Mode::find) {
      setProblem(std::nullopt);
      placesFound_ = r->places.value_or(std::vector<api::SearchPlace>{});
    } else if (r) {
      setProblem(std::nullopt);
      if (reversed) std::ranges::reverse(r->rows);
      applyRows(a.mode, a.span, r->total, std::move(r->rows));
    } else {
      setProblem(r.error().description());
    }
  }
  emit stateChanged();
  if (a.after) a.after();
  placesFound_.clear();
  // Those held back for this one go now (or wait for another still under way).
  for (Asking& held : std::exchange(heldBack_, {})) ask(std::move(held));
  if (refreshWanted_ && !loading()) {
    refreshWanted_ = false;
    load(Mode::refresh, [afters = std::exchange(afterRefresh_, {})] {
      for (const auto& after : afters) after();
    });
  }
  fetchWanted();
}

void MailboxList::setTotal(qint64 total) {
  const int old = rowCount(), now = static_cast<int>(std::min<qint64>(total, std::numeric_limits<int>::max()));
  if (now > old) {
    beginInsertRows({}, old, now - 1);
    total_ = total;
    endInsertRows();
  } else if (now < old) {
    beginRemoveRows({}, now, old - 1);
    total_ = total;
    std::erase_if(pages_, [&](const auto& p) { return static_cast<qint64>(p.first) * kPage >= total; });
    for (auto& [page, rows] : pages_) {
      const qint64 room = total - static_cast<qint64>(page) * kPage;
      if (static_cast<qint64>(rows.size()) > room) rows.resize(static_cast<size_t>(room));
    }
    endRemoveRows();
  } else {
    total_ = total;
  }
}

void MailboxList::applyRows(Mode mode, Span span, qint64 total, std::vector<MessageRow> rows) {
  applying_ = true;
  const auto done = qScopeGuard([this] { applying_ = false; });
  if (mode == Mode::top) {
    beginResetModel();
    pages_.clear();
    looked_.clear();
    total_ = total;
    if (!rows.empty()) {
      pages_[0] = std::move(rows);
      looked_[0] = ++clock_;
    }
    endResetModel();
    ++topLoads_;
    aside_.clear();
    if (restore_) {
      carry_.reset();
      beginRestore();
    } else if (carry_) {
      applyCarried();
    } else {
      openNewest();
    }
    return;
  }
  // The table's length first, then the rows in it; rows are replaced in place, so the table keeps
  // its scroll position.
  setTotal(total);
  const int firstPage = static_cast<int>(span.offset / kPage);
  const int lastPage = static_cast<int>((span.offset + std::max<qint64>(span.count, 1) - 1) / kPage);
  for (int p = firstPage; p <= lastPage; ++p) {
    const size_t from = static_cast<size_t>(p - firstPage) * kPage;
    if (from >= rows.size()) {
      pages_.erase(p);  // gone: fetched again when looked at
      looked_.erase(p);
      continue;
    }
    const size_t to = std::min(rows.size(), from + kPage);
    pages_[p] = std::vector<MessageRow>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(from)),
                                        std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(to)));
    looked_[p] = ++clock_;
  }
  const int top = static_cast<int>(std::min<qint64>(span.offset, rowCount()));
  const int bottom = static_cast<int>(std::min<qint64>(span.offset + std::max<qint64>(span.count, kPage), rowCount())) - 1;
  if (bottom >= top) emit dataChanged(index(top, 0), index(bottom, columnCount_ - 1));
  if (mode == Mode::refresh) {
    // Rows set aside were in no page refreshed: still chosen.
    QSet<QString> kept;
    for (const auto& r : aside_) kept.insert(r.key());
    for (const auto& [page, held] : pages_) {
      for (const auto& r : held) {
        if (selection_.contains(r.key())) kept.insert(r.key());
      }
    }
    changeSelection(std::move(kept));
  }
  evict();
  chooseWaiting();
}

void MailboxList::openNewest() {
  static const std::vector<MessageRow> kNone;
  const auto held = pages_.find(0);
  const auto& first = held != pages_.end() ? held->second : kNone;
  // The newest row opens by itself; among equal dates the first. In any other order than newest
  // first the list opens at its first row, where the user looks.
  auto newest = std::ranges::max_element(first, [](const MessageRow& a, const MessageRow& b) { return a.date < b.date; });
  if (newest != first.end() && (sortKey_ != QStringLiteral("date") || ascending_)) newest = first.begin();
  if (newest == first.end()) {
    changeSelection({});
    opened_.reset();
  } else {
    auto at = std::ranges::find(first, newest->date, &MessageRow::date);
    changeSelection({at->key()});
    opened_ = at->key();
  }
}

void MailboxList::restore(ListPlace place) {
  if (started_) return;
  sortKey_ = place.sortKey;
  ascending_ = place.ascending;
  unread_ = place.unread;
  starred_ = place.starred;
  attachments_ = place.attachments;
  restore_ = std::move(place);
  emit stateChanged();
}

// The pages of the kept places, and of where they would be now had the mailbox's change in size
// since come before them (new mail at the top of the newest first).
void MailboxList::beginRestore() {
  const ListPlace& kept = *restore_;
  const qint64 drift = total_ - kept.total;
  std::set<int> pages;
  const auto add = [&](qint64 at) {
    if (at >= 0 && at < total_) pages.insert(static_cast<int>(at / kPage));
  };
  std::vector<qint64> places{kept.top};
  for (const auto& r : kept.chosen) places.push_back(r.at);
  for (qint64 at : places) {
    add(at);
    if (drift != 0) add(at + drift);
  }
  const int round = ++restoreRound_;
  fetchPages(std::move(pages), [this, round] {
    // A load from the top since begins its own round.
    if (round == restoreRound_) endRestore();
  });
}

void MailboxList::endRestore() {
  if (!restore_) return;
  const ListPlace kept = *std::exchange(restore_, std::nullopt);
  QSet<QString> wanted, found;
  for (const auto& r : kept.chosen) wanted.insert(r.key);
  for (const auto& [page, held] : pages_) {
    for (const auto& r : held) {
      if (wanted.contains(r.key())) found.insert(r.key());
    }
  }
  ++restores_;
  if (!kept.chosen.empty() && found.isEmpty()) {
    // What was chosen is gone: as on opening.
    restoredTop_ = 0;
    openNewest();
    emit stateChanged();
    return;
  }
  qint64 top = kept.top;
  if (!kept.topKey.isEmpty()) {
    if (const auto at = placesOf({kept.topKey}); !at.empty()) top = at.front();
  }
  restoredTop_ = std::clamp<qint64>(top, 0, std::max(0, rowCount() - 1));
  // Not marked read: the person chose it in another run, not now.
  openByItself(std::move(found));
  emit stateChanged();
}

std::optional<ListPlace> MailboxList::kept(int topRow) const {
  if (!started_ || topLoads_ == 0 || restore_ || !search_.isEmpty()) return std::nullopt;
  ListPlace p;
  for (int at : placesOf(selection_)) p.chosen.push_back({rowAt(at)->key(), at});
  p.top = std::clamp(topRow, 0, std::max(0, rowCount() - 1));
  if (const MessageRow* r = rowAt(static_cast<int>(p.top))) p.topKey = r->key();
  p.total = total_;
  p.sortKey = sortKey_;
  p.ascending = ascending_;
  p.unread = unread_;
  p.starred = starred_;
  p.attachments = attachments_;
  return p;
}

QString listPlaceText(const ListPlace& p) {
  auto chosen = nlohmann::json::array();
  for (const auto& r : p.chosen) chosen.push_back({{"key", text(r.key)}, {"at", r.at}});
  const nlohmann::json j = {{"chosen", chosen},         {"top", p.top},           {"topKey", text(p.topKey)},
                            {"total", p.total},         {"sort", text(p.sortKey)}, {"ascending", p.ascending},
                            {"unread", p.unread},       {"starred", p.starred},   {"attachments", p.attachments}};
  return QString::fromStdString(j.dump());
}

std::optional<ListPlace> listPlaceFromText(const QString& t) {
  const auto j = nlohmann::json::parse(t.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  ListPlace p;
  const auto number = [&](const char* k, qint64& out) {
    const auto it = j.find(k);
    if (it == j.end() || !it->is_number_integer() || it->get<qint64>() < 0) return false;
    out = it->get<qint64>();
    return true;
  };
  const auto string = [&](const char* k, QString& out) {
    const auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
  };
  const auto boolean = [&](const char* k, bool& out) {
    const auto it = j.find(k);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!number("top", p.top) || !string("topKey", p.topKey) || !number("total", p.total) ||
      !string("sort", p.sortKey) || !boolean("ascending", p.ascending) || !boolean("unread", p.unread) ||
      !boolean("starred", p.starred) || !boolean("attachments", p.attachments)) {
    return std::nullopt;
  }
  static const QStringList kSorts = {QStringLiteral("date"), QStringLiteral("from"), QStringLiteral("to"),
                                     QStringLiteral("subject")};
  if (!kSorts.contains(p.sortKey)) return std::nullopt;
  const auto chosen = j.find("chosen");
  if (chosen == j.end() || !chosen->is_array()) return std::nullopt;
  for (const auto& r : *chosen) {
    if (!r.is_object() || !r.contains("key") || !r["key"].is_string() || !r.contains("at") ||
        !r["at"].is_number_integer() || r["at"].get<qint64>() < 0) {
      return std::nullopt;
    }
    p.chosen.push_back({QString::fromStdString(r["key"].get<std::string>()), r["at"].get<qint64>()});
  }
  return p;
}

void MailboxList::evict() {
  while (pages_.size() > static_cast<size_t>(kKeptPages)) {
    std::optional<int> oldest;
    for (const auto& [page, rows] : pages_) {
      const bool chosen = std::ranges::any_of(rows, [&](const MessageRow& r) { return selection_.contains(r.key()); });
      if (chosen) continue;
      if (!oldest || looked_[page] < looked_[*oldest]) oldest = page;
    }
    if (!oldest) return;
    pages_.erase(*oldest);
    looked_.erase(*oldest);
  }
}

void MailboxList::want(int page) const {
  if (fetching_.contains(page) || whole(page)) return;
  wanted_.insert(page);
  if (fetchQueued_) return;
  fetchQueued_ = true;
  auto* self = const_cast<MailboxList*>(this);
  QMetaObject::invokeMethod(self, [self] { self->fetchWanted(); }, Qt::QueuedConnection);
}

// The pages the table looked at since the last turn are the ones it shows now; those looked at
// before, while a fetch was under way, have scrolled by.
void MailboxList::fetchWanted() {
  fetchQueued_ = false;
  if (!wanted_.isEmpty()) latest_ = std::exchange(wanted_, {});
  if (pageLoads_ > 0 || latest_.isEmpty() || !started_) return;
  for (int p : std::exchange(latest_, {})) {
    const qint64 at = static_cast<qint64>(p) * kPage;
    if (whole(p) || fetching_.contains(p) || at >= total_) continue;
    load(Mode::page, {}, {at, std::min<qint64>(kPage, total_ - at)});
  }
}

void MailboxList::chooseAt(int row) {
  if (row < 0 || row >= rowCount()) return;
  personChanged(true);
  if (const MessageRow* r = rowAt(row)) {
    waitingChoice_.reset();
    changeSelection({r->key()});
    if (carry_) carryChoice();
    return;
  }
  carry_.reset();
  waitingChoice_ = row;
  want(row / kPage);
}

std::optional<std::pair<int, int>> MailboxList::heldRun(int row) const {
  if (!rowAt(row)) return std::nullopt;
  // A page holds its first rows: it joins the page before it when that one is full.
  int first = row / kPage, last = first;
  const auto full = [this](int p) {
    const auto it = pages_.find(p);
    return it != pages_.end() && it->second.size() == static_cast<size_t>(kPage);
  };
  while (full(first - 1)) --first;
  while (full(last) && pages_.count(last + 1)) ++last;
  return std::pair{first * kPage, last * kPage + static_cast<int>(pages_.at(last).size()) - 1};
}

void MailboxList::chooseRunAround(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, rowCount() - 1);
  int at = first;
  while (at <= last && !rowAt(at)) ++at;
  const auto run = at <= last ? heldRun(at) : std::nullopt;
  if (!run) return;
  personChanged(true);
  waitingChoice_.reset();
  QSet<QString> ids;
  ids.reserve(run->second - run->first + 1);
  for (int r = run->first; r <= run->second; ++r) ids.insert(rowAt(r)->key());
  changeSelection(std::move(ids));
  if (carry_) carryChoice();
}

void MailboxList::chooseWaiting() {
  if (!waitingChoice_) return;
  if (const MessageRow* r = rowAt(*waitingChoice_)) {
    waitingChoice_.reset();
    changeSelection({r->key()});
  }
}

const MessageRow* MailboxList::rowAt(int row) const {
  if (row < 0) return nullptr;
  const auto it = pages_.find(row / kPage);
  if (it == pages_.end()) return nullptr;
  const size_t i = static_cast<size_t>(row % kPage);
  return i < it->second.size() ? &it->second[i] : nullptr;
}

std::vector<MessageRow> MailboxList::rows() const {
  std::vector<MessageRow> out;
  for (const auto& [page, rows] : pages_) out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

int MailboxList::loadedCount() const {
  size_t n = 0;
  for (const auto& [page, rows] : pages_) n += rows.size();
  return static_cast<int>(n);
}

std::vector<int> MailboxList::placesOf(const QSet<QString>& ids) const {
  std::vector<int> out;
  for (const auto& [page, rows] : pages_) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (ids.contains(rows[i].key())) out.push_back(page * kPage + static_cast<int>(i));
    }
  }
  return out;
}

std::vector<int> MailboxList::pagesHeld() const {
  std::vector<int> out;
  for (const auto& [page, rows] : pages_) out.push_back(page * kPage);
  return out;
}

void MailboxList::setSelection(const QSet<QString>& ids) {
  personChanged(ids != selection_);
  changeSelection(ids);
  // Chosen while a new order is on its way: this choice is the one it keeps.
  if (carry_) carryChoice();
}

// Any selection but the one holding only the opened message forgets it, so from then on every
// message shown alone is marked read.
void MailboxList::changeSelection(QSet<QString> ids) {
  if (ids == selection_) return;
  selection_ = std::move(ids);
  std::erase_if(aside_, [this](const MessageRow& r) { return !selection_.contains(r.key()); });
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
  QSet<QString> held;
  for (const auto& [page, rows] : pages_) {
    for (const auto& r : rows) {
      if (QString key = r.key(); ids.contains(key)) {
        out.push_back(r);
        if (!aside_.empty()) held.insert(std::move(key));
      }
    }
  }
  // A page that came since holds its own, fresher copy.
  for (const auto& r : aside_) {
    if (ids.contains(r.key()) && !held.contains(r.key())) out.push_back(r);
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
  QStringList accounts;
  for (const auto& r : rows) {
    ids.insert(r.key());
    if (!accounts.contains(r.account)) accounts << r.account;
  }
  // The reply is not read: whatever it holds, the action succeeded.
  zumbrel_.call(std::string(api::Act::name), client::EncodeRequest(act), true, this, [this, ids, accounts, action](client::RawReply r) {
    if (!r) {
      setProblem(r.error().description(), AnswersAgain(accounts, zumbrel_.state()));
      emit stateChanged();
      return;
    }
    setProblem(std::nullopt);
    // Rows that leave (or are gone once refreshed) take a choice that was theirs alone to the row
    // after them, as a reader goes on.
    const bool theirs = !selection_.isEmpty() && (selection_ - ids).isEmpty();
    const QSet<QString> next = theirs ? nextAfter(ids) : QSet<QString>{};
    applyTaken(ids, action);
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
          const auto loaded = this->rows();
          const auto first = std::ranges::find_if(loaded, [&](const MessageRow& r) { return !ids.contains(r.key()); });
          if (first != loaded.end()) to.insert(first->key());
        }
        if (!to.isEmpty()) openByItself(to);
      }
      if (reloadSidebars_) reloadSidebars_(emails_);
    });
  });
}

void MailboxList::applyTaken(const QSet<QString>& ids, const QString& action) {
  const std::vector<int> places = placesOf(ids);
  if (mailbox_.leaves.contains(action)) {
    if (places.empty()) return;
    ++edits_;
    applying_ = true;
    const auto done = qScopeGuard([this] { applying_ = false; });
    // Each run of neighbours in one removal, the last run first, so the places before it hold.
    for (size_t end = places.size(); end > 0;) {
      size_t begin = end - 1;
      while (begin > 0 && places[begin - 1] == places[begin] - 1) --begin;
      removePlaces(places[begin], places[end - 1]);
      end = begin;
    }
    return;
  }
  struct Flag {
    const char* action;
    bool MessageRow::*field;
    bool on;
    const char* label;
  };
  static constexpr Flag kFlags[] = {{"star", &MessageRow::starred, true, "STARRED"},
                                    {"unstar", &MessageRow::starred, false, "STARRED"},
                                    {"read", &MessageRow::unread, false, "UNREAD"},
                                    {"unread", &MessageRow::unread, true, "UNREAD"}};
  const auto flag = std::ranges::find_if(kFlags, [&](const Flag& f) { return action == QLatin1String(f.action); });
  if (flag == std::end(kFlags)) return;
  if (places.empty() && std::ranges::none_of(aside_, [&](const MessageRow& r) { return ids.contains(r.key()); })) return;
  ++edits_;
  const auto take = [&](MessageRow& r) {
    if (!ids.contains(r.key())) return;
    r.*(flag->field) = flag->on;
    const QString label = QLatin1String(flag->label);
    if (!flag->on) r.labels.removeAll(label);
    else if (!r.labels.contains(label)) r.labels << label;
  };
  for (auto& r : aside_) take(r);
  for (auto& [page, rows] : pages_) {
    for (auto& r : rows) take(r);
  }
  if (!places.empty()) emit dataChanged(index(places.front(), 0), index(places.back(), columnCount_ - 1));
}

void MailboxList::removePlaces(int first, int last) {
  const int n = last - first + 1;
  beginRemoveRows({}, first, last);
  total_ = std::max<qint64>(0, total_ - n);
  std::map<int, std::vector<MessageRow>> moved;
  std::map<int, quint64> looked;
  for (auto& [page, rows] : pages_) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const int at = page * kPage + static_cast<int>(i);
      if (at >= first && at <= last) continue;
      const int to = at > last ? at - n : at, p = to / kPage;
      auto& into = moved[p];
      // A row that would come before this one is not held: a page holds only its first rows.
      if (static_cast<int>(into.size()) != to % kPage) continue;
      into.push_back(std::move(rows[i]));
      looked[p] = std::max(looked[p], looked_[page]);
    }
  }
  // A page left short is fetched again where the table looks at its missing rows (and by the
  // refresh after the action).
  std::erase_if(moved, [](const auto& m) { return m.second.empty(); });
  std::erase_if(looked, [&](const auto& l) { return !moved.count(l.first); });
  pages_ = std::move(moved);
  looked_ = std::move(looked);
  if (waitingChoice_ && *waitingChoice_ >= first) waitingChoice_.reset();
  endRemoveRows();
}

QSet<QString> MailboxList::nextAfter(const QSet<QString>& gone) const {
  const auto loaded = rows();
  int last = -1;
  for (int i = 0; i < static_cast<int>(loaded.size()); ++i) {
    if (gone.contains(loaded[static_cast<size_t>(i)].key())) last = i;
  }
  if (last < 0) return {};
  for (int i = last + 1; i < static_cast<int>(loaded.size()); ++i) {
    if (!gone.contains(loaded[static_cast<size_t>(i)].key())) return {loaded[static_cast<size_t>(i)].key()};
  }
  for (int i = last - 1; i >= 0; --i) {
    if (!gone.contains(loaded[static_cast<size_t>(i)].key())) return {loaded[static_cast<size_t>(i)].key()};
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
    // Only loaded rows can be chosen: when the whole run of them around the choice is (Select
    // All), said plainly while the mailbox holds more, so no action seems to reach the rest.
    const auto places = placesOf(selection_);
    const auto run = places.empty() ? std::nullopt : heldRun(places.front());
    const size_t loaded = places.size();
    if (c.size() == loaded && run && run->first == places.front() && run->second == places.back() &&
        places.back() - places.front() + 1 == static_cast<int>(loaded) && static_cast<qint64>(loaded) < total_) {
      d.note = QStringLiteral("These are the %1 loaded messages of %2: an action acts on these %1 only. Scroll "
                              "down to load and choose more.")
                   .arg(common::count(static_cast<qint64>(loaded), locale), common::count(total_, locale));
    }
  } else {
    d.text = total_ != 0 || loading() ? QStringLiteral("Choose a message") : QStringLiteral("No messages");
  }
  return d;
}

std::optional<MailboxList::NoMatch> MailboxList::noMatch() const {
  const bool narrowed = !search_.trimmed().isEmpty() || unread_ || starred_ || attachments_;
  if (!started_ || !narrowed || loading() || problem_ || total_ != 0 || !pages_.empty()) return std::nullopt;
  NoMatch n{QStringLiteral("No messages match")};
  if (mailbox_.kind != QStringLiteral("all")) {
    n.note = QStringLiteral("Only %1 was searched. All Mail may hold more.").arg(mailbox_.name);
  }
  return n;
}

int MailboxList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(std::min<qint64>(total_, std::numeric_limits<int>::max()));
}

int MailboxList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant MailboxList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const MessageRow* held = rowAt(index.row());
  if (!held) {
    // Not held: asked for, and blank until it comes.
    if (role == Qt::DisplayRole) want(index.row() / kPage);
    return {};
  }
  looked_[index.row() / kPage] = ++clock_;
  const MessageRow& r = *held;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case fromColumn: return showsRecipients() ? shownRecipients(r) : common::cutAt(shownSender(r), kSenderShown);
        case subjectColumn:
          return r.subject.isEmpty() ? QStringLiteral("(no subject)") : common::cutAt(r.subject, kSubjectShown);
        case dateColumn: return common::shortDate(QDateTime::fromMSecsSinceEpoch(r.date), now_());
      }
      return {};
    case Qt::ToolTipRole:
      // The cells cut long texts with "…"; the whole sender (with the address) and subject here.
      switch (index.column()) {
        case fromColumn: {
          const QString whole = showsRecipients() ? recipientsTip(r.to) : common::cutAt(r.from, kSenderShown);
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

FittedColumns fitColumns(int room, int from, int dateNeeds) {
  const int date = std::max(dateNeeds, kColumnWidths[MailboxList::dateColumn].least);
  const int leastFrom = kColumnWidths[MailboxList::fromColumn].least;
  const int spare = room - date - kColumnWidths[MailboxList::subjectColumn].least;
  return {std::max(leastFrom, std::min(from, spare)), date};
}

namespace {

// The longest start of text that fits room with an ellipsis after it (the ellipsis alone when none);
// with keepEnd, the longest end of it after an ellipsis.
QString cutEnd(const QString& text, int room, const std::function<int(const QString&)>& width, bool keepEnd = false) {
  const QString dots = QStringLiteral("\u2026");
  auto kept = [&](qsizetype n) { return keepEnd ? dots + text.right(n) : text.left(n) + dots; };
  qsizetype lo = 0, hi = text.size();
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (width(kept(mid)) <= room) lo = mid;
    else hi = mid - 1;
  }
  // Never between the halves of a surrogate pair.
  if (lo > 0 && (keepEnd ? text[text.size() - lo].isLowSurrogate() : text[lo - 1].isHighSurrogate())) --lo;
  return kept(lo);
}

// The middle of text left out so that it fits room.
QString cutMiddle(const QString& text, int room, const std::function<int(const QString&)>& width) {
  const QString dots = QStringLiteral("\u2026");
  qsizetype keep = text.size();
  while (keep > 0) {
    const qsizetype head = (keep + 1) / 2, tail = keep / 2;
    QString left = text.left(head), right = text.right(tail);
    if (!left.isEmpty() && left.back().isHighSurrogate()) left.chop(1);
    if (!right.isEmpty() && right.front().isLowSurrogate()) right.remove(0, 1);
    const QString out = left + dots + right;
    if (width(out) <= room) return out;
    --keep;
  }
  return dots;
}

}  // namespace

namespace {

// A bare address as short as room asks: the domain whole, the local part losing its middle (both
// its start and its end tell people apart: "jo…19507@example.org"); when even "…@domain" is too
// wide, the local part goes and "@domain" keeps its end ("…international.org"), which says more of
// where mail comes from than two halves of a domain would.
QString elideAddress(const QString& address, int room, const std::function<int(const QString&)>& width) {
  if (width(address) <= room) return address;
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  const QString domain = address.mid(at);
  const QString local = address.left(at);
  if (width(QStringLiteral("\u2026") + domain) <= room) return cutMiddle(local, room - width(domain), width) + domain;
  return cutEnd(domain, room, width, true);
}

bool bareAddress(const QString& text) {
  const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
  return at > 0 && at < text.size() - 1 && !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('<'));
}

}  // namespace

QString elideSender(const QString& sender, int room, const std::function<int(const QString&)>& width) {
  if (width(sender) <= room) return sender;
  if (bareAddress(sender)) return elideAddress(sender, room, width);
  // "Name <address>": the name gives way first, down to its first letter, then goes; the address
  // is cut only after that.
  const qsizetype open = sender.lastIndexOf(QLatin1Char('<'));
  if (open > 0 && sender.endsWith(QLatin1Char('>'))) {
    const QString name = sender.left(open).trimmed();
    const QString address = sender.mid(open);
    const QString inner = address.mid(1, address.size() - 2);
    if (!name.isEmpty() && bareAddress(inner)) {
      const int tail = width(QStringLiteral(" ") + address);
      const QString cut = cutEnd(name, room - tail, width);
      if (cut.size() > 1) return cut + QStringLiteral(" ") + address;
      return QStringLiteral("<") + elideAddress(inner, room - width(QStringLiteral("<>")), width) + QStringLiteral(">");
    }
  }
  return cutEnd(sender, room, width);
}

QVariant MailboxList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // A click on another column sorts it in its natural order: the newest first for Date, A to Z
  // for the names and subjects; a second click on the same column turns it round.
  if (role == Qt::InitialSortOrderRole) {
    return static_cast<int>(section == dateColumn ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case fromColumn: return showsRecipients() ? QStringLiteral("To") : QStringLiteral("From");
    case subjectColumn: return QStringLiteral("Subject");
    case dateColumn: return QStringLiteral("Date");
  }
  return {};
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
