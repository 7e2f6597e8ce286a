// The client module's notes: one line on standard output beginning "zumbrel: "; nothing reads them.
#pragma once

#include <cstdio>

#include <QString>

namespace ambervale::client {

inline void Note(const QString& text) {
  QByteArray line = QByteArrayLiteral("zumbrel: ") + text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
}

}  // namespace ambervale::client
