/*
 * Builds the two setup screens from a few shared helpers. Each constructor fills a column widget
 * from top to bottom and hands it to centre last, which installs the screen's own layout around
 * it. Qt's parent links then own the widgets, so nothing is deleted by hand. The main buttons run
 * the callbacks given to the constructors, while the console link opens its page through the
 * workspace.
 */
#include "ambervale/app/setup_screens_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ambervale/app/texts.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

// The host is the same constant that the first step shows, so the address read and the page opened
// agree.
QString consoleClientsUrl() {
  return QStringLiteral("https://") + QString::fromLatin1(kConsoleHost) + QString::fromLatin1(text::kConsoleClientsPath);
}

namespace {

constexpr int kSetupWidth = 560;
constexpr int kExplainWidth = 440;

// A wrapping label in a centred column gets only its one-line height from the layout; give it its
// width and the height its text needs at that width.
void fit(QLabel* l, int width) {
  // Text, font and word wrap have to be set before this call: the height is worked out once and
  // does not follow later changes.
  l->setFixedWidth(width);
  l->setMinimumHeight(l->heightForWidth(width));
}

QLabel* title(const char* t) {
  auto* l = new QLabel(QString::fromUtf8(t));
  QFont f = l->font();
  // Scales the label's own font, so a 10 point default gives 14.5.
  f.setPointSizeF(f.pointSizeF() * 1.45);
  f.setWeight(QFont::DemiBold);
  l->setFont(f);
  return l;
}

QLabel* secondary(const QString& t) {
  auto* l = new QLabel(t);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  QPalette p = l->palette();
  // The muted colour comes from the palette rather than a fixed value, so it suits light and dark
  // schemes.
  p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
  l->setPalette(p);
  return l;
}

// One numbered step: the number in the accent colour on the first line of its wrapping text.
QWidget* step(int n, const QString& text) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* number = new QLabel(QString::number(n));
  QFont f = number->font();
  f.setWeight(QFont::DemiBold);
  number->setFont(f);
  QPalette p = number->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Highlight));
  number->setPalette(p);
  auto* body = new QLabel(text);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  // The text gets what the number and the gap leave: with a number 12 wide, 560 - 8 - 12 = 540.
  // The number's font must be set by now, as its size hint depends on it.
  fit(body, kSetupWidth - h->spacing() - number->sizeHint().width());
  h->addWidget(number, 0, Qt::AlignTop);
  h->addWidget(body, 1, Qt::AlignTop);
  return row;
}

// Centres inner in all the space it is given, with 32 of padding.
void centre(QWidget* outer, QWidget* inner) {
  auto* v = new QVBoxLayout(outer);
  v->setContentsMargins(32, 32, 32, 32);
  // This stretch and the one below share the spare height equally, which keeps inner in the
  // middle.
  v->addStretch();
  v->addWidget(inner, 0, Qt::AlignHCenter);
  v->addStretch();
}

}  // namespace

// The workspace is kept by reference and has to outlive the screen; chooseClient is copied into
// the button's connection.
Setup::Setup(std::function<void()> chooseClient, common::Workspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("Setup"));
  auto* stack = new QWidget;
  stack->setFixedWidth(kSetupWidth);
  auto* v = new QVBoxLayout(stack);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  v->addWidget(title(text::kSetupTitle));
  auto* intro = secondary(QString::fromUtf8(text::kSetupText));
  fit(intro, kSetupWidth);
  v->addWidget(intro);
  auto* steps = new QVBoxLayout;
  steps->setSpacing(6);
  const QString texts[] = {
      QString::fromUtf8(text::kStep1Before) + QString::fromLatin1(kConsoleHost) + QString::fromUtf8(text::kStep1After),
      QString::fromUtf8(text::kStep2), QString::fromUtf8(text::kStep3), QString::fromUtf8(text::kStep4)};
  // The bound has to match the number of entries in texts; i + 1 numbers them from 1 to 4.
  for (int i = 0; i < 4; ++i) steps->addWidget(step(i + 1, texts[i]));
  v->addLayout(steps);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 6, 0, 0);
  button_ = new QPushButton(QString::fromUtf8(text::kChooseClientFile));
  common::makeScreenDefault(button_);
  // The lambda drops the checked flag that clicked carries. An empty chooseClient would throw
  // std::bad_function_call on the click.
  connect(button_, &QPushButton::clicked, this, [chooseClient] { chooseClient(); });
  auto* link = new QPushButton(QString::fromUtf8(text::kOpenConsole));
  link->setFlat(true);
  // Keeps the link out of the tab order, and a click on it does not take the focus from the main
  // button.
  link->setFocusPolicy(Qt::NoFocus);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; }"));
  connect(link, &QPushButton::clicked, this, &Setup::openConsole);
  buttons->addWidget(button_);
  buttons->addWidget(link);
  buttons->addStretch();
  v->addLayout(buttons);
  centre(this, stack);
}

void Setup::openConsole() { workspace_.openUrl(QUrl(consoleClientsUrl())); }

FirstAccount::FirstAccount(std::function<void()> signIn, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FirstAccount"));
  auto* stack = new QWidget;
  auto* v = new QVBoxLayout(stack);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  auto* symbol = new QLabel;
  symbol->setPixmap(common::icon(QString::fromLatin1(text::kFirstAccountIcon)).pixmap(40, 40));
  v->addWidget(symbol, 0, Qt::AlignHCenter);
  v->addWidget(title(text::kFirstAccountTitle), 0, Qt::AlignHCenter);
  auto* explain = secondary(QString::fromUtf8(text::kFirstAccountText));
  explain->setAlignment(Qt::AlignHCenter);
  // The column has no fixed width here, unlike in Setup, so this label's 440 sets the point where
  // the text wraps.
  fit(explain, kExplainWidth);
  v->addWidget(explain, 0, Qt::AlignHCenter);
  v->addSpacing(4);
  button_ = new QPushButton(QString::fromUtf8(text::kSignInWithGoogle));
  common::makeScreenDefault(button_);
  connect(button_, &QPushButton::clicked, this, [signIn] { signIn(); });
  v->addWidget(button_, 0, Qt::AlignHCenter);
  centre(this, stack);
}

}  // namespace ambervale::app
