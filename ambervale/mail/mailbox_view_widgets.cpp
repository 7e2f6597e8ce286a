#include "ambervale/mail/mailbox_view_widgets.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QKeyEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ambervale/common/label_widgets.h"
#include "ambervale/common/format.h"
#include "ambervale/common/menus_widgets.h"
#include "ambervale/common/ports_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"

namespace ambervale::mail {
namespace {

const QColor kOrange(255, 149, 0);
const QColor kYellow(255, 204, 0);

QColor secondary(const QPalette& p) { return p.color(QPalette::PlaceholderText); }

using common::scaled;

using common::plain;

QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Plain);
  QPalette p = f->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Mid));
  f->setPalette(p);
  return f;
}

// The widest of the dates the list writes in the locale (a time today, a day of this year, a day
// of another), as the cell draws it with its padding: no month or digit of it cut off.
int dateWidth(const QFont& font, const QLocale& locale = QLocale()) {
  const QFontMetrics fm(font);
  const QDateTime now = QDateTime::currentDateTime();
  const int year = now.date().year();
  std::vector<QDateTime> samples{QDateTime(now.date(), QTime(23, 59)), QDateTime(now.date(), QTime(10, 59)),
                                 QDateTime(QDate(year - 1, 12, 28), QTime(12, 0))};
  for (int m = 1; m <= 12; ++m) samples.emplace_back(QDate(year, m, 28), QTime(12, 0));
  int widest = 0;
  for (const QDateTime& d : samples) widest = std::max(widest, fm.horizontalAdvance(common::shortDate(d, now, locale)));
  return widest + 12 + 4;  // the cell's 6 on each side, and a little air
}

// The three cells as the list draws them: From (unread dot, sender, the account under it when the
// list covers several), Subject (star, subject, snippet, paperclip) and Date.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    o.text.clear();
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor fg = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor dim = selected ? fg : secondary(pal);
    const bool unread = index.data(MailboxList::unreadRole).toBool();
    QFont regular = option.font;
    QFont strong = regular;
    strong.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    QRect r = option.rect.adjusted(6, 0, -6, 0);
    p->save();
    p->setClipRect(option.rect);
    switch (index.column()) {
      case MailboxList::fromColumn: {
        const int dot = 7;
        if (unread) {
          p->setRenderHint(QPainter::Antialiasing);
          p->setPen(Qt::NoPen);
          p->setBrush(selected ? fg : pal.color(QPalette::Highlight));
          p->drawEllipse(QRect(r.left(), r.center().y() - dot / 2, dot, dot));
        }
        r.setLeft(r.left() + dot + 5);
        const QString account = index.data(MailboxList::accountRole).toString();
        const QString sender = index.data(Qt::DisplayRole).toString();
        p->setPen(fg);
        p->setFont(strong);
        const QFontMetrics sm(strong);
        const QString shown =
            elideSender(sender, r.width(), [&sm](const QString& t) { return sm.horizontalAdvance(t); });
        if (account.isEmpty()) {
          p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, shown);
        } else {
          QFont small = scaled(regular, 0.82);
          const int h1 = QFontMetrics(strong).height(), h2 = QFontMetrics(small).height();
          const int top = r.center().y() - (h1 + h2) / 2;
          p->drawText(QRect(r.left(), top, r.width(), h1), Qt::AlignLeft | Qt::AlignVCenter, shown);
          p->setFont(small);
          p->setPen(dim);
          p->drawText(QRect(r.left(), top + h1, r.width(), h2), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(small).elidedText(account, Qt::ElideRight, r.width()));
        }
        break;
      }
      case MailboxList::subjectColumn: {
        QFont caption = scaled(regular, 0.85);
        int x = r.left();
        if (index.data(MailboxList::starredRole).toBool()) {
          p->setFont(caption);
          p->setPen(kYellow);
          const QString star = QStringLiteral("★");
          p->drawText(QRect(x, r.top(), r.width(), r.height()), Qt::AlignVCenter | Qt::AlignLeft, star);
          x += QFontMetrics(caption).horizontalAdvance(star) + 4;
        }
        int right = r.right();
        if (index.data(MailboxList::attachmentsRole).toBool()) {
          const QIcon clip = common::icon(QStringLiteral("paperclip"));
          const int s = 12;
          clip.paint(p, QRect(right - s + 1, r.center().y() - s / 2, s, s));
          right -= s + 4;
        }
        const QString subject = index.data(Qt::DisplayRole).toString();
        QFontMetrics sm(strong);
        const int room = std::max(0, right - x + 1);
        const QString shown = sm.elidedText(subject, Qt::ElideRight, room);
        p->setFont(strong);
        p->setPen(fg);
        p->drawText(QRect(x, r.top(), room, r.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        x += sm.horizontalAdvance(shown) + 4;
        const QString snippet = index.data(MailboxList::snippetRole).toString().simplified();
        if (x < right && !snippet.isEmpty()) {
          p->setFont(regular);
          p->setPen(dim);
          p->drawText(QRect(x, r.top(), right - x + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(regular).elidedText(snippet, Qt::ElideRight, right - x + 1));
        }
        break;
      }
      default: {
        p->setFont(regular);
        p->setPen(dim);
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(regular).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width()));
      }
    }
    p->restore();
  }
};

}  // namespace

MailboxView::MailboxView(MailboxList::Model& zumbrel, LabelStore& labels, QStringList emails, api::Mailbox mailbox,
                         qint64 arrived, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), zumbrel_(zumbrel), labels_(labels), arrived_(arrived) {
  setObjectName(QStringLiteral("MailboxView"));
  setChildrenCollapsible(false);
  list_ = std::make_unique<MailboxList>(zumbrel_, std::move(emails), std::move(mailbox),
                                        [this](const QStringList& e) { labels_.follow(e, zumbrel_); });
  folders_ = [this](const QString& email) { return labels_.folders(email); };
  makeSearch();

  // The list pane: the title bar, a divider, the bar while something is chosen, the table.
  auto* left = new QWidget;
  listPane_ = left;
  left->setMinimumWidth(kListMinWidth);
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  lv->addWidget(makeTitleBar());
  lv->addWidget(divider());
  lv->addWidget(makeListBar());
  // The table, with the problem line over it.
  auto* tableBox = new QWidget;
  auto* grid = new QGridLayout(tableBox);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(makeTable(), 0, 0);
  makeNotes(grid);
  lv->addWidget(tableBox, 1);

  addWidget(left);
  addWidget(makeDetail());
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  setSizes({kListWidth, 10000});

  // The bar's shortcuts once for the screen; they act on the chosen messages.
  shortcuts_ = new BarShortcuts(this);
  shortcuts_->setActive(listBar_);

  connect(list_.get(), &MailboxList::stateChanged, this, &MailboxView::changed);
  connect(list_.get(), &MailboxList::stateChanged, this, &MailboxView::keptMoved);
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, &MailboxView::keptMoved);
  // A reload of the sidebars (after every action, and as new mail comes) moves only the bars'
  // folders menus: the viewer keeps its message, its scroll and its pictures.
  connect(&labels_, &LabelStore::sidebarsChanged, this, [this] {
    barShown_.clear();
    foldersMoved_ = true;
    changed();
  });
  render();
}

// The search field, and the window's Find that reaches it.
void MailboxView::makeSearch() {
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("MailSearch"));
  search_->setPlaceholderText(QString::fromUtf8(kSearchPrompt));
  search_->setClearButtonEnabled(true);
  search_->setMinimumWidth(220);
  search_->setMaximumWidth(360);
  connect(search_, &QLineEdit::textChanged, list_.get(), &MailboxList::setSearch);
  // The platform's Find (Ctrl+F) from anywhere in the window puts the focus in the field;
  // Escape there clears it.
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    if (!search_ || !search_->isVisible()) return;
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });
  search_->installEventFilter(this);
}

// The list's title bar: the mailbox's name, its count and the filter toggles.
QWidget* MailboxView::makeTitleBar() {
  auto* titleBar = new QWidget;
  auto* th = new QHBoxLayout(titleBar);
  th->setContentsMargins(12, 7, 12, 7);
  th->setSpacing(10);
  name_ = plain(QString());
  name_->setFont(scaled(font(), 1.0, QFont::DemiBold));
  count_ = plain(QString());
  count_->setFont(scaled(font(), 0.85));
  QPalette cp = count_->palette();
  cp.setColor(QPalette::WindowText, secondary(cp));
  count_->setPalette(cp);
  th->addWidget(name_);
  th->addWidget(count_);
  th->addStretch(1);
  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(kFilterToggles[i].symbol));
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setIcon(common::icon(QString::fromLatin1(kFilterToggles[i].symbol)));
    b->setIconSize(QSize(14, 14));
    b->setText(QString::fromUtf8(kFilterToggles[i].tip));
    b->setToolTip(QString::fromUtf8(kFilterToggles[i].tip));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toggles_[i] = b;
    th->addWidget(b);
  }
  connect(toggles_[0], &QToolButton::toggled, list_.get(), &MailboxList::setUnread);
  connect(toggles_[1], &QToolButton::toggled, list_.get(), &MailboxList::setStarred);
  connect(toggles_[2], &QToolButton::toggled, list_.get(), &MailboxList::setAttachments);
  return titleBar;
}

// The box of the bar shown while something is chosen, with its divider.
QWidget* MailboxView::makeListBar() {
  listBarBox_ = new QWidget;
  auto* bv = new QVBoxLayout(listBarBox_);
  bv->setContentsMargins(0, 0, 0, 0);
  bv->setSpacing(0);
  listBar_ = new ActionBar;
  auto* barRow = new QHBoxLayout;
  barRow->setContentsMargins(0, 0, 0, 0);
  barRow->addWidget(listBar_);
  barRow->addStretch(1);
  bv->addLayout(barRow);
  bv->addWidget(divider());
  // The bar's place is kept from the first frame, chosen rows or not, so the rows never move
  // under the pointer when a choice (or the mailbox's actions) comes later.
  {
    QToolButton probe;
    probe.setAutoRaise(true);
    probe.setIconSize(QSize(16, 16));
    probe.setToolButtonStyle(Qt::ToolButtonIconOnly);
    probe.setIcon(common::icon(QStringLiteral("archivebox")));
    const QMargins m = listBar_->layout()->contentsMargins();
    listBar_->setFixedHeight(probe.sizeHint().height() + m.top() + m.bottom());
  }
  // Hidden while nothing is chosen, its room stays: the first click on a row must not move them.
  QSizePolicy keep = listBar_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  listBar_->setSizePolicy(keep);
  listBar_->setVisible(false);
  return listBarBox_;
}

// The table of the mailbox's messages: its rows, columns, order, menu and Delete.
QTableView* MailboxView::makeTable() {
  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("MessageTable"));
  table_->setModel(list_.get());
  table_->setItemDelegate(new CellDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the viewer; the arrows move between rows.
  table_->setTabKeyNavigation(false);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->verticalHeader()->hide();
  // Every row is as high as the next: the table spans the whole mailbox without measuring rows.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->installEventFilter(this);
  const int line = fontMetrics().height();
  table_->verticalHeader()->setDefaultSectionSize(list_->showsAccounts() ? line * 2 + 8 : line + 10);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(kColumnWidths[MailboxList::dateColumn].least);
  header->resizeSection(MailboxList::fromColumn, kColumnWidths[MailboxList::fromColumn].normal);
  dateNeeds_ = std::max(kColumnWidths[MailboxList::dateColumn].normal, dateWidth(table_->font()));
  header->resizeSection(MailboxList::dateColumn, dateNeeds_);
  // Subject takes the width the pane leaves; the others keep their least widths when dragged.
  header->setSectionResizeMode(MailboxList::subjectColumn, QHeaderView::Stretch);
  connect(header, &QHeaderView::sectionResized, this, [this, header](int i, int, int size) {
    if (i >= 0 && i < MailboxList::columnCount_ && size < kColumnWidths[i].least) {
      header->resizeSection(i, kColumnWidths[i].least);
    } else if (i == MailboxList::fromColumn || i == MailboxList::dateColumn) {
      fitColumns();
    }
  });
  table_->viewport()->installEventFilter(this);
  header->setSortIndicator(MailboxList::dateColumn, Qt::DescendingOrder);
  table_->setSortingEnabled(true);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (auto menu = menuAt(pos)) common::popUp(menu.release(), table_->viewport()->mapToGlobal(pos));
  });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MailboxView::tableSelectionChanged);
  delete_ = new QAction(QStringLiteral("Delete"), table_);
  delete_->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
  delete_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(delete_, &QAction::triggered, list_.get(), &MailboxList::deleteChosen);
  table_->addAction(delete_);
  return table_;
}

// The problem line and the note of no match, over the table in its grid.
void MailboxView::makeNotes(QGridLayout* grid) {
  problem_ = plain(QString());
  problem_->setObjectName(QStringLiteral("Problem"));
  problem_->setWordWrap(true);
  problem_->setAlignment(Qt::AlignCenter);
  problem_->setMargin(11);
  problem_->setAutoFillBackground(true);
  QPalette pp = problem_->palette();
  pp.setColor(QPalette::WindowText, kOrange);
  pp.setColor(QPalette::Window, pp.color(QPalette::Window));
  problem_->setPalette(pp);
  problem_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  problem_->setVisible(false);
  grid->addWidget(problem_, 0, 0, Qt::AlignCenter);
  noMatch_ = new QWidget;
  noMatch_->setObjectName(QStringLiteral("NoMatch"));
  auto* nv = new QVBoxLayout(noMatch_);
  nv->setContentsMargins(16, 16, 16, 16);
  nv->setSpacing(6);
  noMatchText_ = plain(QString());
  noMatchText_->setFont(scaled(font(), 1.15));
  noMatchText_->setAlignment(Qt::AlignCenter);
  noMatchNote_ = plain(QString());
  noMatchNote_->setWordWrap(true);
  noMatchNote_->setAlignment(Qt::AlignCenter);
  QPalette np = noMatchNote_->palette();
  np.setColor(QPalette::WindowText, secondary(np));
  noMatchNote_->setPalette(np);
  nv->addWidget(noMatchText_);
  nv->addWidget(noMatchNote_);
  noMatch_->setVisible(false);
  grid->addWidget(noMatch_, 0, 0, Qt::AlignCenter);
}

// The detail pane.
QWidget* MailboxView::makeDetail() {
  auto* right = new QWidget;
  detailPane_ = right;
  right->setObjectName(QStringLiteral("MailDetail"));
  right->setMinimumWidth(kDetailMinWidth);
  right->setAutoFillBackground(true);
  QPalette rp = right->palette();
  rp.setColor(QPalette::Window, rp.color(QPalette::Base));
  right->setPalette(rp);
  detailLayout_ = new QVBoxLayout(right);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  return right;
}

MailboxView::~MailboxView() {
  // The field lives in the toolbar while placed there; it goes with this view.
  if (search_) search_->removeEventFilter(this);
  if (searchAction_) delete searchAction_.data();
  else delete search_.data();
}

// Date as wide as its texts, whole at the edge; From gives way first when the pane narrows.
void MailboxView::fitColumns() {
  if (fitting_) return;
  fitting_ = true;
  QHeaderView* header = table_->horizontalHeader();
  const auto w = mail::fitColumns(table_->viewport()->width(), header->sectionSize(MailboxList::fromColumn), dateNeeds_);
  if (header->sectionSize(MailboxList::dateColumn) != w.date) header->resizeSection(MailboxList::dateColumn, w.date);
  if (header->sectionSize(MailboxList::fromColumn) != w.from) header->resizeSection(MailboxList::fromColumn, w.from);
  fitting_ = false;
}

bool MailboxView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == table_->viewport() && e->type() == QEvent::Resize) fitColumns();
  // Home and End (with Ctrl too) go to the first and the last message of the whole mailbox.
  if (watched == table_ && e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // Select All: the loaded rows in one run around those on screen, never every row of the
    // table (most not loaded) nor a page held elsewhere.
    if (k->matches(QKeySequence::SelectAll)) {
      const int first = std::max(0, table_->rowAt(0));
      const int last = table_->rowAt(table_->viewport()->height() - 1);
      list_->chooseRunAround(first, last < 0 ? list_->rowCount() - 1 : last);
      return true;
    }
    const auto mods = k->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
    if ((k->key() == Qt::Key_Home || k->key() == Qt::Key_End) && mods == Qt::NoModifier && list_->rowCount() > 0) {
      const int row = k->key() == Qt::Key_Home ? 0 : list_->rowCount() - 1;
      const QModelIndex at = list_->index(row, MailboxList::subjectColumn);
      syncing_ = true;
      table_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
      syncing_ = false;
      table_->scrollTo(at);
      list_->chooseAt(row);
      return true;
    }
  }
  // The type first: the field's own destruction sends events while it is no longer a line edit.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape &&
      watched == search_.data() && !search_->text().isEmpty()) {
    search_->clear();
    return true;
  }
  return QSplitter::eventFilter(watched, e);
}

void MailboxView::setMakeViewer(MakeViewer make) {
  makeViewer_ = std::move(make);
  detailShown_.clear();
  changed();
}

void MailboxView::setMailbox(api::Mailbox mailbox) {
  const QString before = list_->query();
  list_->setMailbox(std::move(mailbox));
  if (list_->query() == before) return;
  barShown_.clear();
  detailShown_.clear();
  changed();
}

void MailboxView::setArrived(qint64 arrived) {
  if (arrived == arrived_) return;
  arrived_ = arrived;
  list_->arrivedChanged();
}

void MailboxView::restore(const ListPlace& place) {
  list_->restore(place);
  // The header and the toggles show the order and filters taken; before the start they load nothing.
  int column = MailboxList::dateColumn;
  if (place.sortKey == QStringLiteral("subject")) column = MailboxList::subjectColumn;
  else if (place.sortKey == QStringLiteral("from") || place.sortKey == QStringLiteral("to")) column = MailboxList::fromColumn;
  table_->horizontalHeader()->setSortIndicator(column, place.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  const bool on[3] = {place.unread, place.starred, place.attachments};
  for (int i = 0; i < 3; ++i) toggles_[i]->setChecked(on[i]);
}

std::optional<ListPlace> MailboxView::kept() const { return list_->kept(std::max(0, table_->rowAt(0))); }

void MailboxView::placeSearch(QToolBar* toolbar) {
  if (!toolbar || searchAction_) return;
  searchAction_ = toolbar->addWidget(search_);
}

void MailboxView::showEvent(QShowEvent* e) {
  QSplitter::showEvent(e);
  if (searchAction_) searchAction_->setVisible(true);
  list_->start();
}

// A view taken off screen (another place chosen) takes its field out of the toolbar at once.
void MailboxView::hideEvent(QHideEvent* e) {
  QSplitter::hideEvent(e);
  if (searchAction_ && !e->spontaneous()) searchAction_->setVisible(false);
}

// The table's selection follows at once; the rest is drawn on the next turn, so a control that
// started the change is never rebuilt under its own click.
void MailboxView::changed() {
  if (list_->topLoads() != topLoadsSeen_) {
    // A new search, filter or order: the list starts at its first row.
    topLoadsSeen_ = list_->topLoads();
    table_->scrollToTop();
    // Its rows are new: a choice kept through a new order is shown where that order put it.
    syncedChoice_.clear();
  }
  syncSelection();
  if (list_->restores() != restoresSeen_) {
    // Opened where it was left: its top row at the top.
    restoresSeen_ = list_->restores();
    table_->scrollTo(list_->index(static_cast<int>(list_->restoredTop()), 0), QAbstractItemView::PositionAtTop);
    revealChosen();
    // The window may still take its size after this: once more when the rows are drawn.
    revealPending_ = true;
  }
  if (list_->reveals() != revealsSeen_) {
    // A choice a new order put further down, its page now in: shown there, chosen.
    revealsSeen_ = list_->reveals();
    const QModelIndex at = list_->index(static_cast<int>(list_->revealed()), 0);
    table_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    table_->scrollTo(at, QAbstractItemView::PositionAtCenter);
  }
  if (renderQueued_) return;
  renderQueued_ = true;
  // Below the repaint's priority: the table shows its new rows before the viewer is made.
  QCoreApplication::postEvent(this, new QEvent(renderEvent()), Qt::LowEventPriority - 1);
}

QEvent::Type MailboxView::renderEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool MailboxView::event(QEvent* e) {
  if (e->type() == renderEvent()) {
    render();
    return true;
  }
  return QSplitter::event(e);
}

void MailboxView::syncSelection() {
  QItemSelectionModel* sm = table_->selectionModel();
  QSet<QString> shown;
  for (const QModelIndex& i : sm->selectedRows()) {
    if (QString id = i.data(MailboxList::idRole).toString(); !id.isEmpty()) shown.insert(id);
  }
  // Of the choice, the rows held (a new order may have put some where no page is).
  const QSet<QString>& want = list_->selection();
  const std::vector<int> places = list_->placesOf(want);
  const bool moved = want != syncedChoice_;
  syncedChoice_ = want;
  if (static_cast<size_t>(shown.size()) == places.size() &&
      std::ranges::all_of(shown, [&](const QString& id) { return want.contains(id); })) {
    return;
  }
  syncing_ = true;
  // One range a run of neighbours: the selection model tests each row against every range.
  QItemSelection sel;
  const int first = places.empty() ? -1 : places.front();
  for (size_t i = 0; i < places.size();) {
    size_t j = i;
    while (j + 1 < places.size() && places[j + 1] == places[j] + 1) ++j;
    sel.select(list_->index(places[i], 0), list_->index(places[j], MailboxList::columnCount_ - 1));
    i = j + 1;
  }
  sm->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (first >= 0 && moved) {
    sm->setCurrentIndex(list_->index(first, 0), QItemSelectionModel::NoUpdate);
    // A choice the list made (after an action, on opening) is kept in view; a chosen row a page
    // brought later is shown where it is.
    table_->scrollTo(list_->index(first, 0));
  }
  syncing_ = false;
}

void MailboxView::tableSelectionChanged() {
  if (syncing_ || list_->applying()) return;
  QSet<QString> ids;
  // Only rows held can be chosen; a range over rows not fetched yet names none of them.
  for (const QModelIndex& i : table_->selectionModel()->selectedRows()) {
    if (QString id = i.data(MailboxList::idRole).toString(); !id.isEmpty()) ids.insert(id);
  }
  list_->setSelection(ids);
}

std::unique_ptr<QMenu> MailboxView::menuAt(const QPoint& viewportPos) {
  const QModelIndex at = table_->indexAt(viewportPos);
  std::optional<QString> clicked;
  if (at.isValid()) clicked = at.data(MailboxList::idRole).toString();
  auto rows = list_->menuRows(clicked);
  if (rows.empty()) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  fillActionMenu(*menu, rows, list_->mailbox().menu, list_->performer());
  return menu;
}

namespace {

// A signature of rows as the bars read them: ids, unread, starred and labels.
QString signature(const std::vector<MessageRow>& rows) {
  QStringList parts;
  for (const auto& r : rows) {
    parts << r.key() + (r.unread ? QStringLiteral("|u") : QString()) + (r.starred ? QStringLiteral("|s") : QString()) +
                 QStringLiteral("|") + r.labels.join(QLatin1Char(','));
  }
  return parts.join(QLatin1Char('\n'));
}

}  // namespace

namespace {

// The menu open over the screen when this widget (or one inside it) owns it: a popup is a window
// of its own, so its owners are found by walking its parents.
QMenu* openMenuOf(const QWidget* owner) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  for (QObject* o = menu; o; o = o->parent()) {
    if (o == owner) return menu;
  }
  return nullptr;
}

}  // namespace

// The chosen row whole in view, the scroll moved no further than that takes: a kept top row
// would leave it cut off at the bottom edge in a window shorter than the one it was kept in.
void MailboxView::revealChosen() {
  const std::vector<int> rows = list_->placesOf(list_->selection());
  if (rows.empty()) return;
  const QModelIndex at = list_->index(*std::min_element(rows.begin(), rows.end()), 0);
  if (!table_->viewport()->rect().contains(table_->visualRect(at))) table_->scrollTo(at, QAbstractItemView::EnsureVisible);
}

void MailboxView::render() {
  renderQueued_ = false;
  if (revealPending_) {
    revealPending_ = false;
    revealChosen();
  }
  // Nothing is rebuilt under an open menu (a bar's folders, the list's context menu): the
  // screen catches up once it closes.
  if (QMenu* open = openMenuOf(this)) {
    renderQueued_ = true;
    connect(open, &QMenu::aboutToHide, this, [this] {
      renderQueued_ = false;
      changed();
    }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return;
  }
  name_->setText(list_->mailbox().name);
  count_->setText(list_->countText());
  const auto chosen = list_->chosen();
  listBar_->setVisible(!list_->selection().isEmpty());
  const QString bar = signature(chosen) + QStringLiteral("#") + list_->mailbox().actions.join(QLatin1Char(','));
  if (bar != barShown_) {
    barShown_ = bar;
    listBar_->show(chosen, list_->mailbox().actions, folders_, list_->performer());
  }
  const auto& problem = list_->problem();
  problem_->setVisible(problem.has_value());
  problem_->setText(problem.value_or(QString()));
  if (problem) {
    // Its own width up to the table's, wrapping beyond.
    const int room = std::max(120, table_->width() - 24);
    const int wants = problem_->fontMetrics().horizontalAdvance(*problem) + 2 * problem_->margin() + 4;
    problem_->setFixedWidth(std::min(room, wants));
  }
  const auto none = list_->noMatch();
  noMatch_->setVisible(none.has_value() && !problem);
  if (none) {
    noMatchText_->setText(none->text);
    noMatchNote_->setText(none->note);
    noMatchNote_->setVisible(!none->note.isEmpty());
    noMatch_->setFixedWidth(std::max(160, std::min(table_->width() - 24, 320)));
  }
  renderDetail();
}

void MailboxView::renderDetail() {
  const MailboxList::Detail d = list_->detail();
  // One message keeps its viewer while it stays the one; the others follow their rows and texts.
  QString key;
  switch (d.kind) {
    case MailboxList::Detail::message: key = QStringLiteral("message:") + d.row->key(); break;
    case MailboxList::Detail::several:
      key = QStringLiteral("several:") + signature(list_->chosen()) + QStringLiteral("#") +
            list_->mailbox().actions.join(QLatin1Char(',')) + QStringLiteral("#") + d.note;
      break;
    case MailboxList::Detail::hint: key = QStringLiteral("hint:") + d.text; break;
  }
  const bool foldersMoved = std::exchange(foldersMoved_, false);
  // A viewer stays for its message; the summary and the several-chosen stack are rebuilt for their bars.
  const bool keeps = d.kind == MailboxList::Detail::message && makeViewer_;
  if (key == detailShown_ && detailContent_ && (keeps || !foldersMoved)) {
    // The same message under its updated row: the viewer's action bar follows it, nothing reloads.
    if (auto* viewer = qobject_cast<MessageViewer*>(detailContent_)) {
      if (d.row) viewer->setRow(*d.row);
      if (foldersMoved) viewer->foldersChanged();
    }
    return;
  }
  if (key == detailShown_ && detailContent_ && foldersMoved) {
    // The several-chosen stack or the summary with new folders: its bar follows in place.
    if (auto* bar = detailContent_->findChild<ActionBar*>()) {
      bar->show(d.row ? std::vector<MessageRow>{*d.row} : list_->chosen(), list_->mailbox().actions, folders_,
                list_->performer());
      return;
    }
  }
  detailShown_ = key;
  if (detailContent_) {
    detailLayout_->removeWidget(detailContent_);
    detailContent_->deleteLater();
  }
  QWidget* content = nullptr;
  switch (d.kind) {
    case MailboxList::Detail::message: {
      ViewerArgs a{*d.row, list_->mailbox(), list_->performer(), d.marksRead};
      content = makeViewer_ ? makeViewer_(a) : summary(a);
      break;
    }
    case MailboxList::Detail::several: {
      content = new QWidget;
      auto* v = new QVBoxLayout(content);
      v->setSpacing(12);
      v->addStretch(1);
      auto* n = plain(d.text);
      n->setObjectName(QStringLiteral("Chosen"));
      n->setFont(scaled(font(), 1.25));
      v->addWidget(n, 0, Qt::AlignHCenter);
      if (!d.note.isEmpty()) {
        auto* note = plain(d.note);
        note->setObjectName(QStringLiteral("ChosenNote"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignHCenter);
        // The pane's width, so the wrapped lines get their height; the text is centred in it.
        note->setContentsMargins(24, 0, 24, 0);
        v->addWidget(note);
      }
      auto* bar = new ActionBar;
      bar->setObjectName(QStringLiteral("ChosenBar"));
      bar->show(list_->chosen(), list_->mailbox().actions, folders_, list_->performer());
      bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      v->addWidget(bar, 0, Qt::AlignHCenter);
      v->addStretch(1);
      break;
    }
    case MailboxList::Detail::hint: {
      content = new QWidget;
      auto* v = new QVBoxLayout(content);
      auto* h = plain(d.text);
      h->setObjectName(QStringLiteral("Hint"));
      QPalette p = h->palette();
      QColor c = secondary(p);
      c.setAlphaF(0.6);
      p.setColor(QPalette::WindowText, c);
      h->setPalette(p);
      v->addWidget(h, 0, Qt::AlignCenter);
      break;
    }
  }
  detailContent_ = content;
  detailLayout_->addWidget(content);
}

// One message without a viewer: its subject, sender, date, its action bar and snippet.
QWidget* MailboxView::summary(const ViewerArgs& a) {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("MessageSummary"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(20, 16, 20, 16);
  v->setSpacing(6);
  auto* top = new QHBoxLayout;
  auto* subject = plain(a.row.subject.isEmpty() ? QStringLiteral("(no subject)") : common::cutAt(a.row.subject, kSubjectShown));
  subject->setWordWrap(true);
  subject->setFont(scaled(font(), 1.3, QFont::DemiBold));
  subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(subject, 1);
  auto* bar = new ActionBar;
  bar->show({a.row}, a.mailbox.actions, folders_, a.perform);
  top->addWidget(bar, 0, Qt::AlignTop);
  v->addLayout(top);
  auto* from = plain(common::cutAt(a.row.from.isEmpty() ? a.row.sender : a.row.from, kSenderShown));
  from->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(from);
  auto* date = plain(QLocale().toString(QDateTime::fromMSecsSinceEpoch(a.row.date), QLocale::ShortFormat));
  QPalette p = date->palette();
  p.setColor(QPalette::WindowText, secondary(p));
  date->setPalette(p);
  v->addWidget(date);
  v->addWidget(divider());
  auto* body = plain(a.row.snippet);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(body);
  v->addStretch(1);
  return w;
}

}  // namespace ambervale::mail
