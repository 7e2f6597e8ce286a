#include "ambervale/mail/action_bar_widgets.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include "ambervale/common/ports_widgets.h"

namespace ambervale::mail {

ActionBar::ActionBar(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
  layout_->setSpacing(6);
  layout_->setContentsMargins(12, 6, 12, 6);
}

void ActionBar::clear() {
  while (auto* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

void ActionBar::show(std::vector<MessageRow> rows, const QStringList& actions, const FoldersOf& folders,
                     Perform perform) {
  clear();
  rows_ = std::move(rows);
  perform_ = std::move(perform);
  controls_ = barControls(rows_, actions, folders);
  for (const auto& c : controls_) {
    auto* b = new QToolButton(this);
    b->setObjectName(c.word);
    b->setIcon(common::icon(c.symbol));
    b->setText(c.title);
    b->setToolTip(c.help);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (c.folders) {
      auto* menu = new QMenu(b);
      auto addAll = [&](const QString& section, const std::vector<Choice>& choices) {
        menu->addSection(section);
        for (const auto& ch : choices) {
          menu->addAction(ch.title, this, [this, ch] {
            if (perform_) perform_(rows_, ch.action, ch.label);
          });
        }
      };
      addAll(QStringLiteral("Move to"), c.folders->moveTo);
      addAll(QStringLiteral("Also in"), c.folders->alsoIn);
      // Popped up rather than run by the button: the bar is rebuilt while the sync publishes, and
      // a menu in its own event loop would be deleted under itself.
      menu->setObjectName(QStringLiteral("FoldersMenu"));
      connect(b, &QToolButton::clicked, menu, [b, menu] { menu->popup(b->mapToGlobal(QPoint(0, b->height()))); });
      foldersMenu_ = menu;
    } else {
      connect(b, &QToolButton::clicked, this, [this, sends = c.sends] {
        if (perform_) perform_(rows_, sends, QString());
      });
    }
    layout_->addWidget(b);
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
    menu.addAction(e.title, &menu, [rows, perform, word = e.word] {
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
