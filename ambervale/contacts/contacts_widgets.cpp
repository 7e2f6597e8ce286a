/*
 * Builds the contacts area out of Qt widgets: a list with search beside a detail pane that shows a
 * card, an editor or a line of text. State lives in the models, and the widgets send input to them
 * and redraw when their signals arrive. ContactsView owns a ContactsScreen; a click in the list or
 * a key in the search field goes to the screen, and its signals lead back to renderRows,
 * syncSelection and renderPane. renderPane creates the card or editor with a model of its own,
 * whose callbacks report edits, deletions and finished saves to the screen. Loading begins in the
 * show events, so a view has to be shown before it has anything to display.
 */
#include "ambervale/contacts/contacts_widgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ambervale/common/label_widgets.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::contacts {

namespace {

constexpr const char* kOrange = "color:#d9730d";

QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

using common::scaled;

using common::plain;

// Empties a layout for refilling. The widgets belong to the layout's parent widget, not to the
// layout, so each is deleted on its own; nested row layouts are emptied first and then go with
// their item, which is the layout itself. deleteLater is needed because a rebuild can start from a
// click on one of the very buttons being removed.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) clear(l);
    delete item;
  }
}

// The person symbol: a disc in color with a white head and shoulders cut into it.
QPixmap personSymbol(int size, const QColor& color, const QColor& figure = Qt::white) {
  // The pixmap is sized in device pixels but painted in logical ones: size 24 at a ratio of 2
  // gives a 48 × 48 buffer whose drawing coordinates still run from 0 to 24. The ratio must be set
  // before the painter opens.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap p(int(size * dpr), int(size * dpr));
  p.setDevicePixelRatio(dpr);
  p.fill(Qt::transparent);
  QPainter paint(&p);
  paint.setRenderHint(QPainter::Antialiasing);
  QPainterPath disc;
  disc.addEllipse(QRectF(0, 0, size, size));
  // The clip trims the shoulders, whose ellipse runs from 0.62 to 1.22 of the size and would
  // otherwise stick out below the disc.
  paint.setClipPath(disc);
  paint.fillPath(disc, color);
  paint.setBrush(figure);
  paint.setPen(Qt::NoPen);
  const qreal s = size;
  paint.drawEllipse(QRectF(s * 0.33, s * 0.2, s * 0.34, s * 0.34));
  paint.drawEllipse(QRectF(s * 0.15, s * 0.62, s * 0.7, s * 0.6));
  return p;
}

// The photo: the image filling a 72 × 72 circle, or the 64-point placeholder.
QLabel* photo(const std::optional<QByteArray>& bytes, const QPalette& palette) {
  auto* l = new QLabel;
  l->setObjectName(QStringLiteral("photo"));
  QImage img;
  // Absent bytes and bytes that do not decode as an image both end in the placeholder.
  if (bytes && img.loadFromData(*bytes)) {
    const int side = 72;
    // Expanding makes the shorter side 72 and lets the longer one overflow, so no gap is left in
    // the circle. An image of 120 × 160 becomes 72 × 96 and is drawn at y = (72 - 96) / 2 = -12,
    // which loses 12 rows at the top and 12 at the bottom.
    QImage fill = img.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap round(side, side);
    round.fill(Qt::transparent);
    QPainter p(&round);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, side, side);
    p.setClipPath(circle);
    p.drawImage((side - fill.width()) / 2, (side - fill.height()) / 2, fill);
    // Painting ends before the label takes its copy of the pixmap.
    p.end();
    l->setPixmap(round);
    // The property tells from outside which of the two pictures the label carries.
    l->setProperty("placeholder", false);
  } else {
    l->setPixmap(personSymbol(64, palette.color(QPalette::PlaceholderText)));
    l->setProperty("placeholder", true);
  }
  return l;
}

// Data slots on each list item, filled by ContactsView::renderRows. The delegate paints from
// kSecond and kPhoto; kResourceName identifies the contact when a row is chosen or the selection
// is restored.
enum Role { kResourceName = Qt::UserRole, kSecond, kPhoto };

// A list row: the person symbol, the name and below it the organisation or the e-mails.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The height must agree with paint: two text lines, a 1-pixel gap and 5 pixels of padding above
  // and below. It does not depend on the index, which the list's uniform item sizes rely on.
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex&) const override {
    QFontMetrics body(o.font), caption(scaled(o.font, 0.85));
    return {200, body.height() + caption.height() + 1 + 10};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    // The style is given a copy with the text and icon removed, so it draws just the row's
    // background and selection. The symbol and both lines are then painted over that by hand.
    QStyleOptionViewItem opt(o);
    initStyleOption(&opt, i);
    opt.text.clear();
    opt.icon = QIcon();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& pal = opt.palette;
    const QColor secondary = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::PlaceholderText);
    const int iconSide = 24;
    QRect r = opt.rect.adjusted(8, 0, -8, 0);
    // The photo itself is not drawn in the list; a contact that has one gets its symbol in the
    // highlight color instead of the muted one. On a selected row the background is already the
    // highlight, so the disc and the figure swap colors to stay visible.
    QColor symbol = i.data(kPhoto).toBool() ? (selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Highlight))
                                            : secondary;
    p->drawPixmap(r.left(), r.center().y() - iconSide / 2,
                  personSymbol(iconSide, symbol, selected ? pal.color(QPalette::Highlight) : QColor(Qt::white)));
    QRect text = r.adjusted(iconSide + 8, 5, 0, -5);
    QFont body = opt.font, caption = scaled(opt.font, 0.85);
    p->setFont(body);
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    QFontMetrics bm(body), cm(caption);
    // drawText with a point places the baseline there, hence the added ascent. Text too wide for
    // the row is cut with an ellipsis.
    p->drawText(text.left(), text.top() + bm.ascent(), bm.elidedText(i.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    p->setFont(caption);
    p->setPen(secondary);
    p->drawText(text.left(), text.top() + bm.height() + 1 + cm.ascent(),
                cm.elidedText(i.data(kSecond).toString(), Qt::ElideRight, text.width()));
  }
};

}  // namespace

// ---- the editor

ContactEditorView::ContactEditorView(std::unique_ptr<ContactEditorModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget;
  auto* sections = new QVBoxLayout(form);
  sections->setContentsMargins(16, 12, 16, 12);
  sections->setSpacing(10);
  // Each call appends a group box, so the order of the calls below is the order of the sections on
  // screen.
  auto section = [&](const char* title) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    sections->addWidget(box);
    return box;
  };
  // A section of fixed single fields. They are filled once, here, and are not touched by
  // renderRows; textEdited reports typing but not text set from code. The field id is captured by
  // value since the connection outlives the loop.
  auto texts = [&](const char* title, std::initializer_list<std::pair<const char*, Text>> fields) {
    auto* f = new QFormLayout(section(title));
    for (auto [label, which] : fields) {
      auto* e = new QLineEdit(model_->text(which));
      e->setAccessibleName(QString::fromUtf8(label));
      connect(e, &QLineEdit::textEdited, this, [this, which](const QString& t) { model_->setText(which, t); });
      f->addRow(QString::fromUtf8(label), e);
    }
  };
  // A section whose content varies in length. It returns an empty inner widget that already has a
  // QVBoxLayout, which renderRows casts to and refills, leaving the group box in place.
  auto holder = [&](const char* title) {
    auto* box = section(title);
    auto* l = new QVBoxLayout(box);
    auto* w = new QWidget;
    new QVBoxLayout(w);
    w->layout()->setContentsMargins(0, 0, 0, 0);
    l->addWidget(w);
    return w;
  };
  texts("Name", {{"First", Text::given}, {"Middle", Text::middle}, {"Last", Text::family}, {"Prefix", Text::prefix},
                 {"Suffix", Text::suffix}, {"Nickname", Text::nickname}});
  emails_ = holder("Email");
  phones_ = holder("Phone");
  addresses_ = holder("Addresses");
  texts("Work", {{"Company", Text::organization}, {"Department", Text::department}, {"Job title", Text::title}});
  texts("Other", {{"Birthday (1990-06-12, or --06-12)", Text::birthday}});
  urls_ = holder("Web");
  auto* notesBox = section("Notes");
  auto* notesLayout = new QVBoxLayout(notesBox);
  auto* notes = new QPlainTextEdit(model_->text(Text::notes));
  notes->setMinimumHeight(70);
  // QPlainTextEdit has no signal for typing alone. The text is passed in before this connection is
  // made, so the initial fill is not reported back as an edit.
  connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { model_->setText(Text::notes, notes->toPlainText()); });
  notesLayout->addWidget(notes);
  sections->addStretch();
  scroll->setWidget(form);
  v->addWidget(scroll, 1);
  v->addWidget(divider());

  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(12, 12, 12, 12);
  problem_ = plain(QString());
  problem_->setStyleSheet(QString::fromLatin1(kOrange));
  problem_->setWordWrap(true);
  // Caps a long message at three lines of text so it cannot squeeze the form above; with a line
  // spacing of 15 the limit is 47 pixels.
  problem_->setMaximumHeight(QFontMetrics(problem_->font()).lineSpacing() * 3 + 2);
  h->addWidget(problem_, 1);
  h->addStretch();
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  save_ = new QPushButton(QStringLiteral("Save"));
  for (auto* b : {cancel_, save_}) {
    // Inside a dialog, Enter in a text field would otherwise press one of these buttons.
    b->setAutoDefault(false);
    h->addWidget(b);
  }
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
  connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
  // The context limits the key to moments when focus is within the editor, so Escape elsewhere in
  // the window does not discard the edit.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(esc, &QShortcut::activated, this, [this] { model_->cancel(); });
  // Its own shortcut: a button's setText drops one set on it; the model ignores it while saving.
  auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(key, &QShortcut::activated, this, [this] { model_->save(); });
  v->addWidget(bar);

  // Connecting does not replay earlier signals, so both renders are also called once by hand. They
  // come last because they use the holders, the problem label and the save button made above.
  connect(model_.get(), &ContactEditorModel::rowsChanged, this, &ContactEditorView::renderRows);
  connect(model_.get(), &ContactEditorModel::stateChanged, this, &ContactEditorView::renderState);
  renderRows();
  renderState();
}

ContactEditorView::~ContactEditorView() = default;

// Throws away the row widgets of all four lists and builds them anew from the model. Focus and
// cursor position inside a row do not survive this. Handlers carry the row's id rather than its
// position, so they still mean the same entry after others are added or removed.
void ContactEditorView::renderRows() {
  auto typed = [this](QWidget* holder, Rows which) {
    auto* l = static_cast<QVBoxLayout*>(holder->layout());
    clear(l);
    const QString title = sectionTitle(which);
    for (const TypedValue& t : model_->rows(which)) {
      auto* row = new QHBoxLayout;
      auto* pick = new QComboBox;
      pick->setFixedWidth(110);
      // The user reads the title while the stored word travels as item data: "homePage" shows as
      // "home page", and "homePage" is what goes back to the model. If findData met no match it
      // would give -1 and leave the box blank.
      for (const QString& word : typeOptions(which, t.type)) pick->addItem(typeTitle(word), word);
      pick->setCurrentIndex(pick->findData(t.type));
      // activated fires on a choice by the user, not on the setCurrentIndex above, so building a
      // row does not write to the model.
      connect(pick, &QComboBox::activated, this, [this, which, id = t.id, pick](int) {
        model_->setRowType(which, id, pick->currentData().toString());
      });
      auto* value = new QLineEdit(t.value);
      value->setPlaceholderText(title);
      value->setAccessibleName(title);
      connect(value, &QLineEdit::textEdited, this,
              [this, which, id = t.id](const QString& s) { model_->setRowValue(which, id, s); });
      auto* minus = new QToolButton;
      minus->setAutoRaise(true);
      minus->setIcon(common::icon(QStringLiteral("minus.circle")));
      minus->setToolTip(QStringLiteral("Remove"));
      minus->setAccessibleName(removeRowName(which, t.value));
      // A second listener on the same field keeps the spoken name of the icon-only button in step
      // with the typed value. The button is the context object, so the connection ends with it.
      connect(value, &QLineEdit::textEdited, minus,
              [minus, which](const QString& s) { minus->setAccessibleName(removeRowName(which, s)); });
      connect(minus, &QToolButton::clicked, this, [this, which, id = t.id] { model_->removeRow(which, id); });
      row->addWidget(pick);
      row->addWidget(value, 1);
      row->addWidget(minus);
      l->addLayout(row);
    }
    auto* add = new QPushButton(QStringLiteral("Add ") + title);
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this, which] { model_->addRow(which); });
    // The add button is part of the cleared layout too, which is why it is made again on each pass
    // and ends up below the last row.
    l->addWidget(add, 0, Qt::AlignLeft);
  };
  typed(emails_, Rows::emails);
  typed(phones_, Rows::phones);
  typed(urls_, Rows::urls);

  auto* l = static_cast<QVBoxLayout*>(addresses_->layout());
  clear(l);
  // Addresses need their own loop because one entry fills two lines and its edits name a part as
  // well as an id. The id is copied into each handler, since the reference to the address does not
  // outlast its turn of the loop.
  for (const PostalAddress& a : model_->contact().edit.addresses) {
    auto field = [&](const char* title, AddressPart part, const QString& v) {
      auto* e = new QLineEdit(v);
      e->setPlaceholderText(QString::fromUtf8(title));
      e->setAccessibleName(QString::fromUtf8(title));
      connect(e, &QLineEdit::textEdited, this, [this, id = a.id, part](const QString& s) { model_->setAddress(id, part, s); });
      return e;
    };
    auto* first = new QHBoxLayout;
    auto* pick = new QComboBox;
    pick->setFixedWidth(90);
    pick->addItems(addressTypes());
    // Unlike the typed rows above, the shown text is itself the value here, so lookup and
    // reporting both use the text.
    pick->setCurrentIndex(pick->findText(a.type));
    connect(pick, &QComboBox::activated, this,
            [this, id = a.id, pick](int) { model_->setAddress(id, AddressPart::type, pick->currentText()); });
    first->addWidget(pick);
    first->addWidget(field("Street", AddressPart::street, a.street), 1);
    auto* minus = new QToolButton;
    minus->setAutoRaise(true);
    minus->setIcon(common::icon(QStringLiteral("minus.circle")));
    minus->setToolTip(QStringLiteral("Remove"));
    minus->setAccessibleName(removeAddressName(a.type, a.street, a.city));
    connect(minus, &QToolButton::clicked, this, [this, id = a.id] { model_->removeAddress(id); });
    first->addWidget(minus);
    auto* second = new QHBoxLayout;
    second->addWidget(field("City", AddressPart::city, a.city), 1);
    second->addWidget(field("State", AddressPart::region, a.region), 1);
    auto* postcode = field("Postcode", AddressPart::postalCode, a.postalCode);
    postcode->setFixedWidth(90);
    second->addWidget(postcode);
    second->addWidget(field("Country", AddressPart::country, a.country), 1);
    l->addLayout(first);
    l->addLayout(second);
  }
  auto* add = new QPushButton(QStringLiteral("Add Address"));
  add->setAutoDefault(false);
  connect(add, &QPushButton::clicked, this, [this] { model_->addAddress(); });
  l->addWidget(add, 0, Qt::AlignLeft);
}

// Shows the model's problem, or hides the label when there is none, and takes the button's title
// from the model. Save stays disabled while a save is running, which keeps a second click from
// starting another.
void ContactEditorView::renderState() {
  problem_->setVisible(model_->problem().has_value());
  problem_->setText(model_->problem().value_or(QString()));
  save_->setText(model_->saveTitle());
  save_->setEnabled(!model_->saving());
}

// ---- the card

ContactCardView::ContactCardView(std::unique_ptr<ContactCardModel> model, common::Workspace& workspace,
                                 common::Alerts& alerts, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)), workspace_(workspace), alerts_(alerts) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // The first render runs before anything has asked for loading and draws whatever state the model
  // starts in.
  connect(model_.get(), &ContactCardModel::changed, this, &ContactCardView::render);
  render();
}

ContactCardView::~ContactCardView() = default;

// Loading is requested on each show event, not just the first, so the model's load has to cope
// with being called again when the card reappears.
void ContactCardView::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  model_->load();
}

void ContactCardView::askDelete() {
  // The card can go while the question is up (the list reloads under it).
  QPointer<ContactCardView> self(this);
  auto chosen = alerts_.ask(model_->deleteTitle(), ContactCardModel::deleteMessage(), ContactCardModel::deleteChoices());
  // The order matters: model_ may be read only once the card is known to be alive. The answer is
  // an optional index into the choices, and an empty optional does not equal 0, so dismissing the
  // question deletes nothing.
  if (self && chosen == 0) model_->confirmDelete();
}

// Draws the whole card from scratch for the model's current state. The page is filled completely
// before it is handed to the scroll area, and no widget of the previous page is reused.
void ContactCardView::render() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  switch (model_->state()) {
    case ContactCardModel::State::loading: {
      v->setContentsMargins(40, 40, 40, 40);
      auto* bar = new QProgressBar;
      // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
      bar->setRange(0, 0);
      bar->setMaximumWidth(160);
      v->addWidget(bar, 0, Qt::AlignHCenter | Qt::AlignTop);
      break;
    }
    case ContactCardModel::State::failed: {
      // Relies on the model having a problem text whenever its state is failed; the loaded branch
      // relies on a contact in the same way.
      auto* l = plain(*model_->problem());
      l->setObjectName(QStringLiteral("problem"));
      l->setStyleSheet(QString::fromLatin1(kOrange));
      l->setWordWrap(true);
      v->addWidget(l);
      break;
    }
    case ContactCardModel::State::loaded: {
      const auto& c = *model_->contact();
      v->setContentsMargins(20, 20, 20, 20);
      v->setSpacing(16);
      auto* header = new QHBoxLayout;
      header->setSpacing(16);
      header->addWidget(photo(c.photo, palette()));
      auto* names = new QVBoxLayout;
      names->setSpacing(2);
      auto* name = plain(c.name);
      name->setObjectName(QStringLiteral("name"));
      name->setFont(scaled(font(), 1.5, QFont::DemiBold));
      name->setTextInteractionFlags(Qt::TextSelectableByMouse);
      names->addWidget(name);
      // An empty subtitle gets no label at all, so it leaves no blank line under the name.
      if (!c.subtitle.isEmpty()) {
        auto* sub = plain(c.subtitle);
        sub->setObjectName(QStringLiteral("subtitle"));
        sub->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(sub);
      }
      header->addLayout(names);
      header->addStretch();
      // A failed delete keeps the card; its text shows beside the buttons.
      if (model_->problem()) {
        auto* p = plain(*model_->problem());
        p->setObjectName(QStringLiteral("problem"));
        p->setStyleSheet(QString::fromLatin1(kOrange));
        header->addWidget(p);
      }
      auto* edit = new QPushButton(QStringLiteral("Edit"));
      connect(edit, &QPushButton::clicked, this, [this] { model_->edit(); });
      auto* del = new QPushButton(QStringLiteral("Delete\u2026"));
      connect(del, &QPushButton::clicked, this, &ContactCardView::askDelete);
      header->addWidget(edit);
      header->addWidget(del);
      v->addLayout(header);

      auto* grid = new QGridLayout;
      grid->setHorizontalSpacing(14);
      grid->setVerticalSpacing(8);
      int row = 0;
      for (const CardLine& line : model_->lines()) {
        auto* label = plain(line.label);
        label->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
        QLabel* value;
        // Both parts are escaped because the label parses them as HTML. They are filled in by one
        // arg call with two values: chained calls would scan the inserted address again and could
        // take an encoded piece such as %20 for a place marker.
        if (line.link) {
          value = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(line.link->toString(QUrl::FullyEncoded).toHtmlEscaped(), line.text.toHtmlEscaped()));
          value->setTextFormat(Qt::RichText);
          value->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
          // With external opening off, a click emits linkActivated instead of going straight to
          // the desktop. The handler ignores the string it receives and opens the QUrl captured
          // from the line, through the workspace.
          value->setOpenExternalLinks(false);
          connect(value, &QLabel::linkActivated, this, [this, url = *line.link](const QString&) { workspace_.openUrl(url); });
        } else {
          // A line without a link is shown as ordinary text that can still be selected and copied.
          value = plain(line.text);
          value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        value->setObjectName(QStringLiteral("value"));
        value->setWordWrap(true);
        grid->addWidget(value, row, 1);
        ++row;
      }
      // Gives the spare width to the values, which wrap, and keeps the label column as narrow as
      // its text.
      grid->setColumnStretch(1, 1);
      v->addLayout(grid);
      break;
    }
  }
  v->addStretch();
  setWidget(page);  // the old page goes
}

// ---- the screen

ContactsView::ContactsView(client::WorkerModelBase& worker, const QString& email, qint64 changed,
                           common::Workspace& workspace, common::Alerts* alerts, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      worker_(worker),
      workspace_(workspace),
      screen_(std::make_unique<ContactsScreen>(worker, email, changed)) {
  // Message boxes are created just when the caller passes no alerts. Either way alerts_ points to
  // a usable object; one passed in is not owned and must outlive this view.
  if (!alerts) ownAlerts_ = std::make_unique<common::MessageBoxAlerts>(this);
  alerts_ = alerts ? alerts : ownAlerts_.get();
  setChildrenCollapsible(false);

  auto* left = new QWidget;
  left->setMinimumWidth(220);
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(10, 6, 10, 6);
  auto* title = plain(QStringLiteral("Contacts"));
  title->setFont(scaled(font(), 1.0, QFont::DemiBold));
  h->addWidget(title);
  count_ = plain(QString());
  count_->setFont(scaled(font(), 0.85));
  count_->setForegroundRole(QPalette::PlaceholderText);
  h->addWidget(count_);
  h->addStretch();
  new_ = new QToolButton;
  new_->setText(QStringLiteral("New Contact"));
  new_->setIcon(common::icon(QStringLiteral("person.crop.circle.badge.plus")));
  new_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  new_->setAutoRaise(true);
  new_->setToolTip(QStringLiteral("New contact"));
  connect(new_, &QToolButton::clicked, this, [this] { screen_->newContact(); });
  h->addWidget(new_);
  lv->addWidget(header);
  lv->addWidget(divider());
  list_ = new QListWidget;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The view does not take ownership of a delegate, so the list is made its parent.
  list_->setItemDelegate(new RowDelegate(list_));
  list_->setUniformItemSizes(true);
  // The item is null when the list loses its current row. renderRows and syncSelection block this
  // signal, so their own changes to the list are not taken for a choice by the user.
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (item) screen_->select(item->data(kResourceName).toString());
  });
  lv->addWidget(list_, 1);
  addWidget(left);

  auto* right = new QWidget;
  right->setMinimumWidth(320);
  detailLayout_ = new QVBoxLayout(right);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  addWidget(right);
  setStretchFactor(1, 1);
  setSizes({280, 720});

  // The field starts without a parent and stays out of this view's layouts, because its place is a
  // toolbar given later to placeSearch.
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("Search contacts"));
  search_->setClearButtonEnabled(true);
  search_->setMaximumWidth(260);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { screen_->setSearch(t); });

  // The list and the pane are drawn once by hand after connecting, so the screen's starting state
  // is visible before it emits anything.
  connect(screen_.get(), &ContactsScreen::rowsChanged, this, &ContactsView::renderRows);
  connect(screen_.get(), &ContactsScreen::paneChanged, this, &ContactsView::renderPane);
  connect(screen_.get(), &ContactsScreen::selectionChanged, this, &ContactsView::syncSelection);
  renderRows();
  renderPane();
}

ContactsView::~ContactsView() {
  // The field goes with its action, out of the toolbar; a field never placed goes alone.
  if (searchAction_) delete searchAction_.data();
  else delete search_;
}

// Does nothing without a toolbar or when the field is already placed. The returned action is kept
// because it, rather than the field, controls visibility in a toolbar.
void ContactsView::placeSearch(QToolBar* toolbar) {
  if (!toolbar || searchAction_) return;
  searchAction_ = toolbar->addWidget(search_);
}

void ContactsView::showEvent(QShowEvent* e) {
  QSplitter::showEvent(e);
  if (searchAction_) searchAction_->setVisible(true);
  // The screen starts once, at the first show; later shows just bring the search field back. The
  // flag is set before the call so that a nested show event cannot start it twice.
  if (!started_) {
    started_ = true;
    screen_->start();
  }
}

void ContactsView::hideEvent(QHideEvent* e) {
  QSplitter::hideEvent(e);
  // A spontaneous hide comes from the window system, as when the window is minimized; the field
  // stays then. It is taken away when the application itself hides this view, for example to show
  // another one.
  if (searchAction_ && !e->spontaneous()) searchAction_->setVisible(false);
}

void ContactsView::renderRows() {
  count_->setText(screen_->countText());
  // Without the blocker, clearing and refilling would emit currentItemChanged and alter the
  // screen's selection. The second blocker in syncSelection nests safely, since each restores the
  // state it found.
  QSignalBlocker block(list_);
  list_->clear();
  for (const auto& r : screen_->rows()) {
    // Passing the list to the constructor appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(r.name, list_);
    item->setData(kResourceName, r.resourceName);
    item->setData(kSecond, ContactsScreen::secondLine(r));
    item->setData(kPhoto, r.photo);
  }
  syncSelection();
}

// Copies the screen's selection to the list, never the other way. Rows are matched by resource
// name because positions shift as the rows change.
void ContactsView::syncSelection() {
  QSignalBlocker block(list_);
  const auto& sel = screen_->selection();
  for (int i = 0; i < list_->count(); ++i) {
    if (sel && list_->item(i)->data(kResourceName).toString() == *sel) {
      list_->setCurrentRow(i);
      return;
    }
  }
  // Reached when nothing is selected or the selected contact is not among the rows. Resetting the
  // current row as well as the highlight lets a later click on that same row count as a change.
  list_->setCurrentRow(-1);
  list_->clearSelection();
}

// Swaps the detail widget, but only if what it should show has changed. The key describes the
// content: a prefix for the kind plus the contact or text.
void ContactsView::renderPane() {
  const auto pane = screen_->pane();
  QString key;
  switch (pane) {
    // The opening number makes a second opening for the same contact a different key, so it gets a
    // fresh editor rather than the old one.
    case ContactsScreen::Pane::editor: key = QStringLiteral("editor:") + screen_->editorKey() + QStringLiteral("#") + QString::number(screen_->opening()); break;
    case ContactsScreen::Pane::card: key = QStringLiteral("card:") + screen_->cardKey(); break;
    case ContactsScreen::Pane::placeholder: key = QStringLiteral("text:") + screen_->placeholder(); break;
  }
  // Keeping the widget on an equal key preserves a half-filled editor when paneChanged arrives for
  // another reason. shown_ turns null if the widget was destroyed elsewhere, and then it is
  // rebuilt.
  if (shown_ && key == shownKey_) return;
  if (shown_) {
    // Deletion waits for the event loop, since this call may come from a callback inside the old
    // widget's own model. Hiding it at once keeps both from being visible together in the
    // meantime.
    shown_->hide();
    shown_->deleteLater();
  }
  shownKey_ = key;
  // The callbacks below are stored in models and may run late, so they hold a guarded pointer and
  // do nothing once the screen is gone.
  QPointer<ContactsScreen> screen(screen_.get());
  switch (pane) {
    case ContactsScreen::Pane::editor: {
      // Copied now, so that a result arriving late still carries the number of the opening it
      // belongs to, even if the screen has moved on to another.
      const uint64_t opening = screen_->opening();
      shown_ = new ContactEditorView(std::make_unique<ContactEditorModel>(
          worker_, *screen_->editing(),
          [screen, opening](std::optional<QString> rn) {
            if (screen) screen->editorDone(opening, std::move(rn));
          },
          screen_.get()));
      break;
    }
    case ContactsScreen::Pane::card: {
      shown_ = new ContactCardView(
          std::make_unique<ContactCardModel>(
              worker_, screen_->email(), *screen_->selection(),
              [screen](const api::SaveContact& c) {
                if (screen) screen->edit(c);
              },
              [screen] {
                if (screen) screen->deleted();
              },
              screen_.get()),
          workspace_, *alerts_);
      break;
    }
    case ContactsScreen::Pane::placeholder: {
      auto* l = plain(screen_->placeholder());
      l->setObjectName(QStringLiteral("placeholder"));
      l->setAlignment(Qt::AlignCenter);
      l->setWordWrap(true);
      // Mutes the text by changing one role in a copy of the label's palette.
      QPalette p = l->palette();
      p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
      l->setPalette(p);
      shown_ = l;
      break;
    }
  }
  detailLayout_->addWidget(shown_);
}

}  // namespace ambervale::contacts
