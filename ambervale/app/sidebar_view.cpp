#include "ambervale/app/sidebar_view.h"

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

// The unread count, right-aligned in a rounded grey pill; nothing at 0.
class BadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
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
  setUniformRowHeights(true);
  setFrameShape(QFrame::NoFrame);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (!applying_) emit chosen(selectedPlace());
  });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { open_.insert(i.data(kPath).toString()); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { open_.remove(i.data(kPath).toString()); });
}

void SidebarView::fill(QStandardItem* parent, const std::vector<SidebarRow>& rows, const QString& path) {
  for (const auto& r : rows) {
    auto* item = new QStandardItem(r.subtitle.isEmpty() ? r.text : r.text + QLatin1Char('\n') + r.subtitle);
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
    const QString text = r.subtitle.isEmpty() ? r.text : r.text + QLatin1Char('\n') + r.subtitle;
    if (item->text() != text) item->setText(text);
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
