#include "ambervale/mail/action_bar_widgets.h"

#include <algorithm>

#include <QGridLayout>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include "ambervale/common/menu_text.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::mail {

ActionBar::ActionBar(QWidget* parent) : QWidget(parent), layout_(new QGridLayout(this)) {
  layout_->setSpacing(6);
  layout_->setContentsMargins(12, 6, 12, 6);
}

void ActionBar::setColumns(int n) {
  n = std::max(1, n);
  if (n == columns_) return;
  columns_ = n;
  arrange();
}

// The buttons in their order, in rows of columns_.
void ActionBar::arrange() {
  std::vector<QWidget*> shown;
  for (const auto& c : controls_) {
    if (QToolButton* b = button(c.word)) shown.push_back(b);
  }
  for (QWidget* w : shown) layout_->removeWidget(w);
  for (size_t i = 0; i < shown.size(); ++i) {
    layout_->addWidget(shown[i], static_cast<int>(i) / columns_, static_cast<int>(i) % columns_);
  }
}

int ActionBar::buttonWidth() const {
  int w = 0;
  for (const auto& c : controls_) {
    if (QToolButton* b = button(c.word)) w = std::max(w, b->sizeHint().width());
  }
  return w;
}

int ActionBar::gap() const { return layout_->horizontalSpacing(); }

int ActionBar::margins() const {
  const QMargins m = layout_->contentsMargins();
  return m.left() + m.right();
}

int ActionBar::lineWidth() const {
  const int n = static_cast<int>(controls_.size());
  if (n == 0) return 0;
  return margins() + n * buttonWidth() + (n - 1) * gap();
}

void ActionBar::clear() {
  while (auto* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

void ActionBar::show(std::vector<MessageRow> rows, const QStringList& actions, const FoldersOf& folders,
                     Perform perform) {
  Pending p{std::move(rows), actions, folders, std::move(perform)};
  if (foldersMenu_ && foldersMenu_->isVisible()) {
    pending_ = std::move(p);
    return;
  }
  apply(std::move(p));
}

void ActionBar::fillFolders(QMenu& menu, const FoldersMenu& folders) {
  menu.clear();
  auto addAll = [&](const QString& section, const std::vector<Choice>& choices) {
    menu.addSection(section);
    for (const auto& ch : choices) {
      // The rows are read when the entry is chosen: a show that waited for the menu to close
      // has not replaced them yet.
      menu.addAction(common::menuText(ch.title), this, [this, ch] {
        if (perform_) perform_(rows_, ch.action, ch.label);
      });
    }
  };
  addAll(QStringLiteral("Move to"), folders.moveTo);
  addAll(QStringLiteral("Also in"), folders.alsoIn);
}

void ActionBar::apply(Pending p) {
  rows_ = std::move(p.rows);
  perform_ = std::move(p.perform);
  auto controls = barControls(rows_, p.actions, p.folders);
  auto words = [](const std::vector<BarControl>& cs) {
    QStringList w;
    for (const auto& c : cs) w << c.word;
    return w;
  };
  if (!controls_.empty() && words(controls) == words(controls_)) {
    // The same controls: each keeps its button, so a button just clicked keeps the focus.
    controls_ = std::move(controls);
    for (const auto& c : controls_) {
      QToolButton* b = button(c.word);
      if (!b) continue;
      if (b->text() != c.title) b->setText(c.title);
      b->setIcon(common::icon(c.symbol));
      b->setToolTip(c.help);
      b->setProperty("sends", c.sends);
      if (c.folders && foldersMenu_) fillFolders(*foldersMenu_, *c.folders);
    }
    return;
  }
  clear();
  controls_ = std::move(controls);
  for (const auto& c : controls_) {
    auto* b = new QToolButton(this);
    b->setObjectName(c.word);
    b->setIcon(common::icon(c.symbol));
    b->setText(c.title);
    b->setToolTip(c.help);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setProperty("sends", c.sends);
    if (c.folders) {
      auto* menu = new QMenu(b);
      fillFolders(*menu, *c.folders);
      // Popped up rather than run by the button: a menu in its own event loop would be deleted
      // under itself if the bar went meanwhile.
      menu->setObjectName(QStringLiteral("FoldersMenu"));
      connect(b, &QToolButton::clicked, menu, [b, menu] { menu->popup(b->mapToGlobal(QPoint(0, b->height()))); });
      // What came while it was open, once it has closed (after a chosen entry has run).
      connect(menu, &QMenu::aboutToHide, this, [this] {
        QMetaObject::invokeMethod(this, [this] {
          if (pending_ && !(foldersMenu_ && foldersMenu_->isVisible())) apply(*std::exchange(pending_, std::nullopt));
        }, Qt::QueuedConnection);
      });
      foldersMenu_ = menu;
    } else {
      connect(b, &QToolButton::clicked, this, [this, b] {
        if (perform_) perform_(rows_, b->property("sends").toString(), QString());
      });
    }
    const int i = layout_->count();
    layout_->addWidget(b, i / columns_, i % columns_);
    // Shown now, not on the next turn: the viewer places the bar by its size right after this.
    b->show();
  }
}

QToolButton* ActionBar::button(const QString& word) const { return findChild<QToolButton*>(word); }

bool ActionBar::trigger(const QString& word) {
  // No bar, no shortcut: with nothing chosen the keys send nothing.
  if (rows_.empty()) return false;
  for (const auto& c : controls_) {
    if (c.word == word && !c.folders) {
      if (perform_) perform_(rows_, c.sends, QString());
      return true;
    }
  }
  return false;
}

void fillActionMenu(QMenu& menu, const std::vector<MessageRow>& rows, const QStringList& words, Perform perform) {
  for (const auto& e : menuEntries(words)) {
    if (e.divider) {
      menu.addSeparator();
      continue;
    }
    menu.addAction(common::menuText(e.title), &menu, [rows, perform, word = e.word] {
      if (perform) perform(rows, word, QString());
    });
  }
}

BarShortcuts::BarShortcuts(QWidget* window) : QObject(window) {
  for (const auto& s : barShortcuts()) {
    auto* sc = new QShortcut(QKeySequence(s.keys), window);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [this, word = s.word] {
      if (active_) active_->trigger(word);
    });
    shortcuts_.push_back(sc);
  }
}

}  // namespace ambervale::mail
