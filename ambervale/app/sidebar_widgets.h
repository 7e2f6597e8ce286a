// The sidebar list: renders the rows of sidebarRows() in a tree with badges. A new set of rows of
// the same shape is written into the shown items, so the selection, the open "Folders" groups and
// the scroll position stay; a new shape rebuilds the items and puts those three back.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QStandardItemModel>
#include <QTreeView>

#include "ambervale/app/sidebar_rows.h"

namespace ambervale::app {

class SidebarView : public QTreeView {
  Q_OBJECT
 public:
  explicit SidebarView(QWidget* parent = nullptr);

  void render(const std::vector<SidebarRow>& sections);
  // Marks the row of this place (none: clears the selection) without reporting a choice.
  void setPlace(const std::optional<mail::Place>& place);
  std::optional<mail::Place> selectedPlace() const;
  // The item of a row by its ids from the section down, or an invalid index.
  QModelIndex indexOf(const QStringList& path) const;
  // An account row's state line as its room shows it.
  QString shownLine(const QModelIndex& index) const;
  // Rebuilds so far (a test's view of the items' churn).
  int rebuilds() const { return rebuilds_; }

 signals:
  void chosen(std::optional<mail::Place> place);

 private:
  void fill(QStandardItem* parent, const std::vector<SidebarRow>& rows, const QString& path);
  void update(QStandardItem* parent, const std::vector<SidebarRow>& rows);
  void expandOpen(const QModelIndex& parent);
  QModelIndex find(const QModelIndex& parent, const mail::Place& place) const;
  QStandardItemModel items_;
  std::vector<SidebarRow> shown_;
  std::vector<mail::Place> places_;  // by the items' place index
  QSet<QString> open_;               // paths of the open groups
  bool applying_ = false;
  int rebuilds_ = 0;
};

}  // namespace ambervale::app
