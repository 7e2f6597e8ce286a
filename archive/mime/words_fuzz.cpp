// Fuzz target: the encoded-word decoder, character sets and HTML references.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)ambervale::archive::DecodeWords(in);
  (void)ambervale::archive::UnescapeHTML(in);
  (void)ambervale::archive::htmlText(in);
  // The bytes before the first newline serve as the charset label and those after it as the text,
  // so one input varies both; without a newline this call is left out.
  size_t cut = in.find('\n');
  if (cut != std::string_view::npos) (void)ambervale::archive::ToUTF8(in.substr(0, cut), in.substr(cut + 1));
  return 0;
}
