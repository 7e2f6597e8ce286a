// The contact editor's rules: the form's copy of the contact, its typed rows and addresses, the
// pickers' options, and the one flat "saveContact" request. Nothing is checked or trimmed: the
// form goes to the worker as it stands. QtCore only; contacts_widgets.h renders it.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "ambervale/api/contacts.h"
#include "ambervale/client/worker_model.h"

namespace ambervale::contacts {

using api::ContactEdit;
using api::PostalAddress;
using api::SaveContact;
using api::TypedValue;

// The outcome: the saved contact's resource name, or none when the editing was given up. A save
// still running when the user gives up reports a second time, with the name.
using EditorDone = std::function<void(std::optional<QString> resourceName)>;

// The three lists of typed rows, each with its section title and type words.
enum class Rows { emails, phones, urls };
QString sectionTitle(Rows r);           // "Email", "Phone", "Web"
// The accessible name of a row's remove button: "Remove Email ada@example.com", or "Remove Email"
// while the row is empty; an address is named by its street, city or type.
QString removeRowName(Rows r, const QString& value);
QString removeAddressName(const QString& type, const QString& street, const QString& city);
const QStringList& typeWords(Rows r);   // in the order the first is the new row's type
const QStringList& addressTypes();      // "home", "work", "other"
// A typed row's picker: the section's words and the row's own type, once each, without the empty
// word, in plain code-point order.
QStringList typeOptions(Rows r, const QString& current);
// How a type word reads in a picker: Google's words of two parts in words ("homeFax" reads
// "home fax", "homePage" "home page"); every other word as it is, a person's own among them.
QString typeTitle(const QString& word);

// The text fields of the form, by the contact field they edit.
enum class Text { given, middle, family, prefix, suffix, nickname, organization, department, title, birthday, notes };
enum class AddressPart { type, street, city, region, postalCode, country };

class ContactEditorModel : public QObject {
  Q_OBJECT
 public:
  // lifetime outlives the editor (the contacts screen): a save answers through it, so a save
  // that ends after Cancel still reports.
  ContactEditorModel(client::WorkerModelBase& worker, SaveContact contact, EditorDone done, QObject* lifetime,
                     QObject* parent = nullptr);

  const SaveContact& contact() const { return contact_; }
  QString text(Text f) const;
  void setText(Text f, const QString& v);

  const std::vector<TypedValue>& rows(Rows r) const;
  void setRowValue(Rows r, const QUuid& id, const QString& v);
  void setRowType(Rows r, const QUuid& id, const QString& type);
  void addRow(Rows r);                        // an empty value of the section's first type
  void removeRow(Rows r, const QUuid& id);    // that row alone

  void setAddress(const QUuid& id, AddressPart part, const QString& v);
  void addAddress();                          // type "home", every part empty
  void removeAddress(const QUuid& id);

  bool saving() const { return saving_; }
  const std::optional<QString>& problem() const { return problem_; }
  QString saveTitle() const;  // "Save", "Saving…" while a save runs
  // Sends the form; nothing while a save runs.
  void save();
  // Cancel and Escape: done with none, at any time.
  void cancel();

 signals:
  // The form's values changed (not the rows' number).
  void edited();
  // Rows or addresses were added or removed.
  void rowsChanged();
  // saving or problem changed.
  void stateChanged();

 private:
  std::vector<TypedValue>& list(Rows r);
  client::WorkerModelBase& worker_;
  SaveContact contact_;
  EditorDone done_;
  QPointer<QObject> lifetime_;
  bool saving_ = false;
  std::optional<QString> problem_;
};

}  // namespace ambervale::contacts
