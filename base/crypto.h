// SHA-256, secure random bytes and Base64 (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambervale {

std::array<uint8_t, 32> Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);  // lower-case hex
std::string HexLower(std::string_view bytes);

// Incremental SHA-256 for streams.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  std::string hex();  // finishes the stream

 private:
  void* ctx_;
};

// n bytes from the system's secure generator.
std::string RandomBytes(size_t n);

// URL-safe alphabet without padding (PKCE, random tokens, Gmail raw).
std::string Base64URL(std::string_view data);
// Standard alphabet with padding; lineWidth > 0 breaks lines with CRLF every lineWidth columns.
std::string Base64Std(std::string_view data, size_t lineWidth = 0);
// Accepts either alphabet, with or without padding; white space is skipped.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace ambervale
