/*
 * Keeps the working copy of a contact while it is edited and sends it to the worker when saved.
 * Setters find rows and addresses by id and emit edited only when the value differs, while adding
 * or removing an entry emits rowsChanged. The done callback ends the editing: it gets the resource
 * name after a successful save, or none after cancel. A failed save keeps the copy and leaves its
 * message in problem_.
 */
#include "ambervale/contacts/contact_editor.h"

#include <algorithm>

#include <QHash>

namespace ambervale::contacts {

QString sectionTitle(Rows r) {
  switch (r) {
    case Rows::emails: return QStringLiteral("Email");
    case Rows::phones: return QStringLiteral("Phone");
    case Rows::urls: return QStringLiteral("Web");
  }
  return {};
}

// The value is trimmed first: a phone " 123 " gives "Remove Phone 123", and a blank one just
// "Remove Phone" with no trailing space.
QString removeRowName(Rows r, const QString& value) {
  const QString v = value.trimmed();
  return QStringLiteral("Remove ") + sectionTitle(r) + (v.isEmpty() ? QString() : QStringLiteral(" ") + v);
}

// The first of street, city and type that is not blank names the address: a blank street with the
// city "Bonn" gives "Remove Address Bonn".
QString removeAddressName(const QString& type, const QString& street, const QString& city) {
  QString what = street.trimmed();
  if (what.isEmpty()) what = city.trimmed();
  if (what.isEmpty()) what = type.trimmed();
  return QStringLiteral("Remove Address") + (what.isEmpty() ? QString() : QStringLiteral(" ") + what);
}

// Order matters here: addRow gives a new row the first word, so a new phone starts as "mobile".
// typeOptions sorts its own copy and leaves these lists alone.
const QStringList& typeWords(Rows r) {
  static const QStringList emails{"home", "work", "other"};
  static const QStringList phones{"mobile", "home", "work", "main", "other"};
  static const QStringList urls{"homePage", "work", "blog", "profile", "other"};
  return r == Rows::emails ? emails : r == Rows::phones ? phones : urls;
}

QString typeTitle(const QString& word) {
  static const QHash<QString, QString> titles{
      {"homeFax", "home fax"},       {"workFax", "work fax"},       {"otherFax", "other fax"},
      {"workMobile", "work mobile"}, {"workPager", "work pager"},   {"googleVoice", "Google Voice"},
      {"homePage", "home page"},     {"appInstallPage", "app install page"}, {"companyMain", "company main"},
      {"ttyTdd", "TTY/TDD"},
  };
  // A word without an entry is its own title, so "work" stays "work" and an unfamiliar type is
  // still shown.
  return titles.value(word, word);
}

const QStringList& addressTypes() {
  static const QStringList types{"home", "work", "other"};
  return types;
}

QStringList typeOptions(Rows r, const QString& current) {
  QStringList out = typeWords(r);
  // The row's present type joins the usual words, so a phone of type "homeFax" keeps its entry. If
  // it is already listed, the duplicate goes in the next step, and an empty type is dropped after
  // that.
  out << current;
  out.removeDuplicates();
  out.removeAll(QString());
  // Plain code-point order of the normalised text: upper case before lower case.
  std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
  });
  return out;
}

ContactEditorModel::ContactEditorModel(client::WorkerModelBase& worker, SaveContact contact, EditorDone done,
                                       QObject* lifetime, QObject* parent)
    : QObject(parent), worker_(worker), contact_(std::move(contact)), done_(std::move(done)), lifetime_(lifetime) {}

namespace {

// Gives text and setText one shared mapping from the enum to the member. Both dereference the
// result, so a new Text value needs a case here.
QString* field(ContactEdit& e, Text f) {
  switch (f) {
    case Text::given: return &e.given;
    case Text::middle: return &e.middle;
    case Text::family: return &e.family;
    case Text::prefix: return &e.prefix;
    case Text::suffix: return &e.suffix;
    case Text::nickname: return &e.nickname;
    case Text::organization: return &e.organization;
    case Text::department: return &e.department;
    case Text::title: return &e.title;
    case Text::birthday: return &e.birthday;
    case Text::notes: return &e.notes;
  }
  return nullptr;
}

QString* part(PostalAddress& a, AddressPart p) {
  switch (p) {
    case AddressPart::type: return &a.type;
    case AddressPart::street: return &a.street;
    case AddressPart::city: return &a.city;
    case AddressPart::region: return &a.region;
    case AddressPart::postalCode: return &a.postalCode;
    case AddressPart::country: return &a.country;
  }
  return nullptr;
}

// The pointer leads into the vector itself, so it holds only until an entry is added or removed;
// the setters use it at once and do not keep it.
template <class T>
T* byId(std::vector<T>& v, const QUuid& id) {
  auto it = std::find_if(v.begin(), v.end(), [&](const T& x) { return x.id == id; });
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

// The cast lets field serve reading and writing alike; nothing is written through it here.
QString ContactEditorModel::text(Text f) const { return *field(const_cast<ContactEdit&>(contact_.edit), f); }

void ContactEditorModel::setText(Text f, const QString& v) {
  QString* s = field(contact_.edit, f);
  if (*s == v) return;
  *s = v;
  emit edited();
}

std::vector<TypedValue>& ContactEditorModel::list(Rows r) {
  return r == Rows::emails ? contact_.edit.emails : r == Rows::phones ? contact_.edit.phones : contact_.edit.urls;
}
const std::vector<TypedValue>& ContactEditorModel::rows(Rows r) const {
  return const_cast<ContactEditorModel*>(this)->list(r);
}

// An id that is no longer in the list is ignored, as is a value equal to the present one.
void ContactEditorModel::setRowValue(Rows r, const QUuid& id, const QString& v) {
  if (auto* t = byId(list(r), id); t && t->value != v) {
    t->value = v;
    emit edited();
  }
}

void ContactEditorModel::setRowType(Rows r, const QUuid& id, const QString& type) {
  if (auto* t = byId(list(r), id); t && t->type != type) {
    t->type = type;
    emit edited();
  }
}

void ContactEditorModel::addRow(Rows r) {
  TypedValue t;
  t.type = typeWords(r).front();
  list(r).push_back(std::move(t));
  emit rowsChanged();
}

void ContactEditorModel::removeRow(Rows r, const QUuid& id) {
  // An unknown id erases nothing and emits nothing.
  if (std::erase_if(list(r), [&](const TypedValue& t) { return t.id == id; }) > 0) emit rowsChanged();
}

void ContactEditorModel::setAddress(const QUuid& id, AddressPart p, const QString& v) {
  if (auto* a = byId(contact_.edit.addresses, id)) {
    QString* s = part(*a, p);
    if (*s == v) return;
    *s = v;
    emit edited();
  }
}

void ContactEditorModel::addAddress() {
  PostalAddress a;
  a.type = QStringLiteral("home");
  contact_.edit.addresses.push_back(std::move(a));
  emit rowsChanged();
}

void ContactEditorModel::removeAddress(const QUuid& id) {
  if (std::erase_if(contact_.edit.addresses, [&](const PostalAddress& a) { return a.id == id; }) > 0) {
    emit rowsChanged();
  }
}

QString ContactEditorModel::saveTitle() const {
  return saving_ ? QStringLiteral("Saving\u2026") : QStringLiteral("Save");
}

void ContactEditorModel::save() {
  // saving_ is cleared only when a save fails. After a success it stays set, so further calls on
  // this editor return here.
  if (saving_) return;
  saving_ = true;
  // The old message goes before the signal, so a retry shows "Saving…" without the previous
  // failure.
  problem_.reset();
  emit stateChanged();
  // The reply is bound to the lifetime object when there is one, so a save can finish after the
  // editor is gone. That is why done is copied into the lambda.
  QObject* context = lifetime_ ? lifetime_.data() : this;
  worker_.call(contact_, true, context,
               [self = QPointer<ContactEditorModel>(this), done = done_](
                   std::expected<SaveContact::Reply, client::ZumbrelError> reply) {
                 if (reply) {
                   // Runs whether or not the editor still exists, and none of its members are used
                   // afterwards.
                   if (done) done(reply->resourceName);
                   return;
                 }
                 if (!self) return;
                 self->problem_ = reply.error().description();
                 // Must come before the signal, so that saveTitle reads "Save" again and save
                 // accepts another try.
                 self->saving_ = false;
                 emit self->stateChanged();
               });
}

void ContactEditorModel::cancel() {
  if (done_) done_(std::nullopt);
}

}  // namespace ambervale::contacts
