// Texts that menus, buttons and other controls with mnemonics show from data: a name's "&" would
// otherwise be taken for a mnemonic and vanish ("Reisen & Urlaub" as "Reisen _Urlaub").
#pragma once

#include <QString>

namespace ambervale::common {

// The name as a menu entry's or a button's text: each "&" doubled, so it shows as itself.
inline QString menuText(QString name) { return name.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace ambervale::common
