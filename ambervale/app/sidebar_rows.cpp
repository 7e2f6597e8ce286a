#include "ambervale/app/sidebar_rows.h"

#include <QRegularExpression>

#include "ambervale/app/texts.h"

namespace ambervale::app {

using mail::Place;
using mail::Scope;
using Kind = SidebarRow::Kind;

bool SidebarRow::sameShape(const SidebarRow& o) const {
  if (kind != o.kind || id != o.id || place.has_value() != o.place.has_value() || children.size() != o.children.size()) {
    return false;
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].sameShape(o.children[i])) return false;
  }
  return true;
}

QString SidebarRow::toolTip() const {
  // A section or a calendar row is named by its account exactly when its id is the address.
  const bool named = kind == Kind::account || kind == Kind::folder || kind == Kind::contacts ||
                     ((kind == Kind::section || kind == Kind::calendar) && id == text);
  if (!named) return {};
  return subtitle.isEmpty() ? text : text + QLatin1Char('\n') + subtitle;
}

QStringList lineForms(const QString& line) {
  QStringList forms{line};
  QString s = line;
  auto add = [&](QString shorter) {
    shorter = shorter.trimmed();
    if (!shorter.isEmpty() && shorter != forms.back()) forms << shorter;
    s = shorter;
  };
  if (const qsizetype comma = s.indexOf(QStringLiteral(", ")); comma > 0) add(s.left(comma));
  static const QRegularExpression percent(QStringLiteral(R"( \(\d+%\)$)"));
  if (const auto m = percent.match(s); m.hasMatch()) add(s.left(m.capturedStart()));
  // "Words … 275 of 19,423": the first word and the counts.
  static const QRegularExpression counts(QStringLiteral(R"(^(\S+)(?: \D+)? (\d[\d,.\x{00a0}\x{202f}']* of \d.*)$)"));
  if (const auto m = counts.match(s); m.hasMatch()) add(m.captured(1) + u' ' + m.captured(2));
  // "… 12,345 of 48,000 messages": the words after the counts last (a unit stays).
  static const QRegularExpression trailing(QStringLiteral(R"(^(.* of [\d,.\x{00a0}\x{202f}']*\d) (?![kMGT]?B$)\D+$)"));
  if (const auto m = trailing.match(s); m.hasMatch()) add(m.captured(1));
  // Last, the counts alone: at the narrowest sidebar both numbers still show (the row's tooltip and
  // description keep the whole line).
  static const QRegularExpression bare(QStringLiteral(R"(^\S+ (\d[\d,.\x{00a0}\x{202f}']* of \d.*)$)"));
  if (const auto m = bare.match(s); m.hasMatch()) add(m.captured(1));
  return forms;
}

std::vector<SidebarRow> folderGroup(const std::vector<api::Folder>& folders, const Scope& scope) {
  std::vector<SidebarRow> rows;
  for (const auto& f : folders) {
    SidebarRow r{Kind::folder, f.path, f.name, {}, QStringLiteral("folder"), f.unread, std::nullopt, {}};
    if (f.mailbox) r.place = Place::mailbox(scope, *f.mailbox);
    if (auto kids = f.kids()) r.children = folderGroup(*kids, scope);
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

void addSidebar(SidebarRow& section, const api::Sidebar& s, const Scope& scope) {
  for (const auto& m : s.mailboxes) {
    section.children.push_back({Kind::mailbox, m.key, m.name, {}, m.systemImage(), m.unread, Place::mailbox(scope, m), {}});
  }
  if (!s.folders.empty()) {
    section.children.push_back({Kind::folders, QStringLiteral("folders"), QString::fromUtf8(text::kFolders), {},
                                QStringLiteral("folder"), 0, std::nullopt, folderGroup(s.folders, scope)});
  }
}

SidebarRow section(const QString& id, const QString& title) {
  return {Kind::section, id, title, {}, {}, 0, std::nullopt, {}};
}

}  // namespace

SidebarContent sidebarRows(const api::Status& status, mail::Tab tab, const mail::LabelStore& labels) {
  SidebarContent out;
  const QStringList ready = mail::readyEmails(status);
  switch (tab) {
    case mail::Tab::mail: {
      if (ready.size() >= 2) {
        SidebarRow all = section(QStringLiteral("*"), QString::fromUtf8(text::kAllAccounts));
        out.loads.push_back(ready);
        if (const auto* s = labels.sidebar(mail::sidebarKey(ready))) addSidebar(all, *s, Scope::all());
        out.sections.push_back(std::move(all));
      }
      for (const auto& a : status.accounts) {
        SidebarRow sec = section(a.email, a.email);
        out.loads.push_back({a.email});
        sec.children.push_back({Kind::account, a.email, a.email, a.line, {}, 0, Place::status(a.email), {}, accountDot(a)});
        if (a.state != QLatin1String("choosing") && !a.dir.isEmpty()) {
          if (const auto* s = labels.sidebar(a.email)) addSidebar(sec, *s, Scope::of(a.email));
        }
        out.sections.push_back(std::move(sec));
      }
      break;
    }
    case mail::Tab::contacts: {
      SidebarRow sec = section(QStringLiteral("contacts"), QString::fromUtf8(text::kContacts));
      for (const auto& e : ready) {
        sec.children.push_back({Kind::contacts, e, e, {}, QStringLiteral("person.2"), 0, Place::contacts(e), {}});
      }
      out.sections.push_back(std::move(sec));
      break;
    }
    case mail::Tab::calendar: {
      SidebarRow sec = section(QStringLiteral("calendars"), QString::fromUtf8(text::kCalendars));
      if (ready.size() >= 2) {
        sec.children.push_back({Kind::calendar, QString(), QString::fromUtf8(text::kAllAccounts), {},
                                QStringLiteral("calendar"), 0, Place::calendar(QString()), {}});
      }
      for (const auto& e : ready) {
        sec.children.push_back({Kind::calendar, e, e, {}, QStringLiteral("calendar"), 0, Place::calendar(e), {}});
      }
      out.sections.push_back(std::move(sec));
      break;
    }
  }
  return out;
}

}  // namespace ambervale::app
