// Pictures for the view tests, as a contact's photo or a message's image arrives: PNG bytes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace ambervale::testing {

inline QByteArray PngBytes(const QImage& img) {
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  return bytes;
}

}  // namespace ambervale::testing
