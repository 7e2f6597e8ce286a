// The contact card's rules: its one "contact" load, the lines it shows (labels in lower case,
// dates written out, links only for mailto, tel and web addresses), "Edit", and the confirmed
// "deleteContact". QtCore only; contacts_widgets.h renders it.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "ambervale/api/contacts.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"

namespace ambervale::contacts {

// One line of the card as shown: the link only when the value is not empty and opens safely.
struct CardLine {
  QString label, text;
  std::optional<QUrl> link;
  bool operator==(const CardLine&) const = default;
};
std::vector<CardLine> cardLines(const api::ContactCard& card, const QLocale& locale = QLocale());

class ContactCardModel : public QObject {
  Q_OBJECT
 public:
  using Edit = std::function<void(const api::SaveContact&)>;
  using Deleted = std::function<void()>;
  // lifetime (the contacts screen) carries a delete that ends after the card was rebuilt.
  ContactCardModel(client::WorkerModelBase& worker, QString email, QString resourceName, Edit edit, Deleted deleted,
                   QObject* lifetime, QObject* parent = nullptr);

  enum class State { loading, failed, loaded };
  State state() const;
  // Sends "contact" once, when the card is first shown.
  void load();
  const std::optional<api::ContactCard>& contact() const { return contact_; }
  const std::optional<QString>& problem() const { return problem_; }
  std::vector<CardLine> lines() const { return contact_ ? cardLines(*contact_) : std::vector<CardLine>{}; }

  // Hands the loaded contact to the screen's editor.
  void edit();
  // The confirmation: "Delete " + the name (or "this contact") + "?" and its message.
  QString deleteTitle() const;
  static QString deleteMessage();
  // Its buttons: the destructive "Delete", then "Cancel" (Return and Escape).
  static common::Choices deleteChoices();
  // The confirmed delete; a success tells the screen, a failure keeps the card and sets problem.
  void confirmDelete();

 signals:
  void changed();

 private:
  client::WorkerModelBase& worker_;
  QString email_, resourceName_;
  Edit edit_;
  Deleted deleted_;
  QPointer<QObject> lifetime_;
  bool loadStarted_ = false;
  std::optional<api::ContactCard> contact_;
  std::optional<QString> problem_;
};

}  // namespace ambervale::contacts
