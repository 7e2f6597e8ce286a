// The contacts screen's rules for one account: the list (the worker filters by the search text),
// the chosen contact, the editor while one is open, and what the detail pane shows. QtCore only;
// contacts_widgets.h renders it.
//
// Two guards beyond the plain flow: only the newest "contacts" reply sets the rows (replies can
// come in either order), and an editor's report closes only that editor, so a save that ends
// after its editor was given up cannot close a newer one.
#pragma once

#include <optional>
#include <vector>

#include <QObject>

#include "ambervale/api/contacts.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/keyed_task.h"

namespace ambervale::contacts {

class ContactsScreen : public QObject {
  Q_OBJECT
 public:
  // changed: the account's contact count from the latest status.
  ContactsScreen(client::WorkerModelBase& worker, QString email, qint64 changed, QObject* parent = nullptr);

  const QString& email() const { return email_; }
  const std::vector<api::ContactRow>& rows() const { return rows_; }
  QString countText(const QLocale& locale = QLocale()) const;  // the listed rows, grouped
  // A row's second line: its organisation, else its e-mails.
  static QString secondLine(const api::ContactRow& row);

  // The screen came on screen: the first load.
  void start();
  const QString& search() const { return search_; }
  void setSearch(const QString& text);  // every change loads; no delay
  qint64 changed() const { return changed_; }
  void setChanged(qint64 n);  // a new count loads and rebuilds the card

  const std::optional<QString>& selection() const { return selection_; }
  void select(std::optional<QString> resourceName);

  enum class Pane { editor, card, placeholder };
  Pane pane() const;
  // The editor's record and identity ("new" or the resource name); the card's identity
  // (selection "|" count); each pane is built afresh when its identity changes.
  const std::optional<api::SaveContact>& editing() const { return editing_; }
  QString editorKey() const { return editing_ ? editing_->id() : QString(); }
  QString cardKey() const;
  QString placeholder() const;  // the last load's failure, else "Choose a contact"
  const std::optional<QString>& problem() const { return problem_; }

  // "New Contact": no selection, an empty editor (kept as it is while a new one is open).
  void newContact();
  // The card's "Edit": the editor for that record; the selection stays.
  void edit(const api::SaveContact& contact);
  // The editor's report, for the opening it was given (see opening()).
  void editorDone(uint64_t opening, std::optional<QString> resourceName);
  uint64_t opening() const { return opening_; }
  // The card's delete succeeded.
  void deleted();

 signals:
  void rowsChanged();
  void paneChanged();  // pane, keys or placeholder
  void selectionChanged();

 private:
  void load(std::function<void()> then = {});
  client::WorkerModelBase& worker_;
  QString email_;
  qint64 changed_;
  std::vector<api::ContactRow> rows_;
  QString search_;
  std::optional<QString> selection_;
  std::optional<api::SaveContact> editing_;
  uint64_t opening_ = 0;
  std::optional<QString> problem_;
  common::KeyedTask loads_;
};

}  // namespace ambervale::contacts
