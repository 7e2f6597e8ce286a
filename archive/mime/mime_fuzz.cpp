// Fuzz target: the MIME reader and the texts it derives (clang -fsanitize=fuzzer).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (auto p = ambervale::archive::Parse(raw)) {
    for (const auto& a : p->Attachments) (void)p->AttachmentData(a.Index);
    (void)ambervale::archive::DisplayName(p->header.get("From"));
    (void)ambervale::archive::ParseAddressList(p->header.get("To"));
  }
  return 0;
}
