#include "ambervale/app/sidebar_widgets.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "ambervale/common/format.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

namespace {

constexpr int kBadge = Qt::UserRole + 1;
constexpr int kPlace = Qt::UserRole + 2;
constexpr int kId = Qt::UserRole + 3;
constexpr int kPath = Qt::UserRole + 4;
constexpr int kSection = Qt::UserRole + 5;
constexpr int kDot = Qt::UserRole + 6;       // AccountDot of an account row
constexpr int kSubtitle = Qt::UserRole + 7;  // the account row's state line

QColor dotColor(AccountDot d, const QPalette& palette) {
  switch (d) {
    case AccountDot::accent: return palette.color(QPalette::Highlight);
    case AccountDot::green: return QColor(52, 168, 83);
    case AccountDot::orange: return QColor(230, 126, 0);
    case AccountDot::none: break;
  }
  return {};
}

QFont captionOf(const QFont& f) {
  QFont small = f;
  small.setPointSizeF(small.pointSizeF() * 0.85);
  return small;
}

// The account row's text room: right of its dot, inside the row's margins.
int accountTextLeft(const QRect& row) { return row.left() + 4 + 8 + 8; }
int accountTextWidth(const QRect& row) { return row.right() - 4 - accountTextLeft(row); }

// The first of the line's forms that fits, else the shortest cut at its end; its counts in the
// locale's digits, as on the account page (the forms are read from the worker's own).
QString fittedLine(const QString& line, const QFontMetrics& metrics, int width, const QLocale& locale) {
  QStringList forms = lineForms(line);
  for (QString& f : forms) f = common::localCounts(f, locale);
  for (const QString& f : forms) {
    if (metrics.horizontalAdvance(f) <= width) return f;
  }
  return metrics.elidedText(forms.back(), Qt::ElideRight, width);
}

// The unread count, right-aligned in a rounded grey pill; nothing at 0.
class BadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(kDot).toInt() == 0) return s;
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return {s.width(), option.fontMetrics.height() + 2 + QFontMetrics(small).height() + 4};
  }

  // The account row: its dot, the e-mail over the state line in the caption style, each on one line.
  void paintAccount(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    o.text.clear();
    o.icon = QIcon();
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor faded = text;
    faded.setAlphaF(0.62);
    const QFont small = captionOf(option.font);
    const QFontMetrics big(option.font), little(small);
    const QRect r = option.rect.adjusted(4, 2, -4, -2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QColor dot = dotColor(static_cast<AccountDot>(index.data(kDot).toInt()), option.palette);
    if (selected && dot == option.palette.color(QPalette::Highlight)) dot = text;
    p->setPen(Qt::NoPen);
    p->setBrush(dot);
    const QString line = index.data(kSubtitle).toString();
    const int lines = line.isEmpty() ? big.height() : big.height() + 2 + little.height();
    const int top = r.top() + (r.height() - lines) / 2;
    p->drawEllipse(QRectF(r.left(), r.top() + (r.height() - 8) / 2.0, 8, 8));
    const int x = accountTextLeft(option.rect);
    const int width = accountTextWidth(option.rect);
    p->setPen(text);
    p->setFont(option.font);
    p->drawText(QRect(x, top, width, big.height()), Qt::AlignLeft | Qt::AlignVCenter,
                big.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    p->setPen(faded);
    p->setFont(small);
    p->drawText(QRect(x, top + big.height() + 2, width, little.height()), Qt::AlignLeft | Qt::AlignVCenter,
                fittedLine(line, little, width, option.locale));
    p->restore();
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.data(kDot).toInt() != 0) return paintAccount(p, option, index);
    const qint64 badge = index.data(kBadge).toLongLong();
    QStyleOptionViewItem o = option;
    QString text;
    int width = 0;
    if (badge != 0) {
      text = QLocale().toString(badge);
      width = option.fontMetrics.horizontalAdvance(text) + 12;
      o.rect.setRight(o.rect.right() - width - 6);
    }
    if (index.data(kSection).toBool()) o.font.setBold(true);
    QStyledItemDelegate::paint(p, o, index);
    if (badge == 0) return;
    QRect r(option.rect.right() - width - 4, option.rect.center().y() - option.fontMetrics.height() / 2 - 1, width,
            option.fontMetrics.height() + 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    QColor pill = option.palette.color(QPalette::Mid);
    pill.setAlpha(110);
    p->setBrush(pill);
    p->drawRoundedRect(r, r.height() / 2.0, r.height() / 2.0);
    p->setPen(option.palette.color(QPalette::Text));
    p->drawText(r, Qt::AlignCenter, text);
    p->restore();
  }
};

}  // namespace

SidebarView::SidebarView(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("Sidebar"));
  setModel(&items_);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new BadgeDelegate(this));
  setUniformRowHeights(false);  // account rows have two lines
  setFrameShape(QFrame::NoFrame);
  // The selection, not the current row: a click moves the current row before it selects, so the
  // current row would report the row left behind, while the keys select first.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            if (applying_) return;
            if (selected.isEmpty() && selectionModel()->selectedIndexes().isEmpty()) {
              // A Ctrl-click on the chosen row or a row that cannot be chosen: the place stays.
              if (!deselected.isEmpty()) {
                applying_ = true;
                selectionModel()->select(deselected, QItemSelectionModel::Select);
                applying_ = false;
              }
              return;
            }
            emit chosen(selectedPlace());
          });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { open_.insert(i.data(kPath).toString()); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { open_.remove(i.data(kPath).toString()); });
}

QString SidebarView::shownLine(const QModelIndex& index) const {
  return fittedLine(index.data(kSubtitle).toString(), QFontMetrics(captionOf(font())), accountTextWidth(visualRect(index)),
                    locale());
}

void SidebarView::fill(QStandardItem* parent, const std::vector<SidebarRow>& rows, const QString& path) {
  for (const auto& r : rows) {
    auto* item = new QStandardItem(r.text);
    item->setData(static_cast<int>(r.dot), kDot);
    item->setData(r.subtitle, kSubtitle);
    item->setToolTip(r.toolTip());
    item->setData(r.accessibleDescription(), Qt::AccessibleDescriptionRole);
    const QString p = path + QLatin1Char('/') + r.id;
    item->setData(r.id, kId);
    item->setData(p, kPath);
    item->setData(r.badge, kBadge);
    item->setData(r.kind == SidebarRow::Kind::section, kSection);
    if (!r.symbol.isEmpty()) item->setIcon(common::icon(r.symbol));
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (r.place) {
      item->setData(static_cast<int>(places_.size()), kPlace);
      places_.push_back(*r.place);
      flags |= Qt::ItemIsSelectable;
    } else {
      item->setData(-1, kPlace);
    }
    item->setFlags(flags);
    fill(item, r.children, p);
    parent->appendRow(item);
  }
}

void SidebarView::update(QStandardItem* parent, const std::vector<SidebarRow>& rows) {
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    QStandardItem* item = parent->child(i);
    const auto& r = rows[i];
    if (item->text() != r.text) item->setText(r.text);
    if (item->data(kSubtitle).toString() != r.subtitle) item->setData(r.subtitle, kSubtitle);
    if (item->toolTip() != r.toolTip()) item->setToolTip(r.toolTip());
    if (item->data(Qt::AccessibleDescriptionRole).toString() != r.accessibleDescription()) {
      item->setData(r.accessibleDescription(), Qt::AccessibleDescriptionRole);
    }
    if (item->data(kDot).toInt() != static_cast<int>(r.dot)) item->setData(static_cast<int>(r.dot), kDot);
    if (item->data(kBadge).toLongLong() != r.badge) item->setData(r.badge, kBadge);
    if (r.place) places_[item->data(kPlace).toInt()] = *r.place;
    update(item, r.children);
  }
}

void SidebarView::render(const std::vector<SidebarRow>& sections) {
  bool same = sections.size() == shown_.size();
  for (size_t i = 0; same && i < sections.size(); ++i) same = sections[i].sameShape(shown_[i]);
  if (same) {
    if (sections != shown_) update(items_.invisibleRootItem(), sections);
    shown_ = sections;
    return;
  }
  applying_ = true;
  const auto selected = selectedPlace();
  const int scroll = verticalScrollBar()->value();
  items_.clear();
  places_.clear();
  shown_ = sections;
  fill(items_.invisibleRootItem(), sections, QString());
  ++rebuilds_;
  // Sections stay open; groups open as the user left them (closed at first).
  for (int i = 0; i < items_.rowCount(); ++i) {
    const QModelIndex s = items_.index(i, 0);
    setExpanded(s, true);
    expandOpen(s);
  }
  setPlace(selected);
  verticalScrollBar()->setValue(scroll);
  applying_ = false;
}

void SidebarView::expandOpen(const QModelIndex& parent) {
  for (int i = 0; i < items_.rowCount(parent); ++i) {
    const QModelIndex c = items_.index(i, 0, parent);
    if (open_.contains(c.data(kPath).toString())) setExpanded(c, true);
    expandOpen(c);
  }
}

QModelIndex SidebarView::find(const QModelIndex& parent, const mail::Place& place) const {
  for (int i = 0; i < items_.rowCount(parent); ++i) {
    const QModelIndex c = items_.index(i, 0, parent);
    const int at = c.data(kPlace).toInt();
    if (at >= 0 && places_[at] == place) return c;
    if (QModelIndex deeper = find(c, place); deeper.isValid()) return deeper;
  }
  return {};
}

void SidebarView::setPlace(const std::optional<mail::Place>& place) {
  const bool was = applying_;
  applying_ = true;
  const QModelIndex at = place ? find({}, *place) : QModelIndex();
  if (at.isValid()) {
    for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) setExpanded(p, true);
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
  } else {
    selectionModel()->clear();
  }
  applying_ = was;
}

std::optional<mail::Place> SidebarView::selectedPlace() const {
  const auto rows = selectionModel()->selectedIndexes();
  if (rows.isEmpty()) return std::nullopt;
  const int at = rows.front().data(kPlace).toInt();
  if (at < 0) return std::nullopt;
  return places_[at];
}

QModelIndex SidebarView::indexOf(const QStringList& path) const {
  QModelIndex at;
  for (const auto& id : path) {
    QModelIndex next;
    for (int i = 0; i < items_.rowCount(at); ++i) {
      if (items_.index(i, 0, at).data(kId).toString() == id) next = items_.index(i, 0, at);
    }
    if (!next.isValid()) return {};
    at = next;
  }
  return at;
}

}  // namespace ambervale::app
