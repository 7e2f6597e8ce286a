/*
 * Hashes, draws random bytes and converts to and from hex and Base64. Both hash forms end in
 * HexLower, and both Base64 encoders share encode(), differing in alphabet, padding and line
 * breaks. Base64Decode reads either alphabet and is the one function here that reports bad input
 * as an error.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace ambervale {

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::string HexLower(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte such as 0xfb gives the indexes 15 and 11 ("fb") and not a negative
  // one.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The object owns the OpenSSL context and frees it in the destructor, which is why copying is
// deleted.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Stream::update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
// Call it once, after the last update: OpenSSL takes no more data into a finished digest until it
// is initialised again.
std::string Sha256Stream::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &n);
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // Without secure random bytes nothing the system signs or names is safe.
    std::abort();
  }
  return out;
}

namespace {
const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, read back as four 6-bit digits. The uint8_t casts keep bytes above
    // 0x7f from spreading their sign over the others.
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // The missing third byte counts as zero: 0xfb 0xff gives the digits 62, 63 and 60, so "+/8="
    // in the standard alphabet.
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}
}  // namespace

std::string Base64URL(std::string_view data) { return encode(data, kURL, false); }

std::string Base64Std(std::string_view data, size_t lineWidth) {
  std::string flat = encode(data, kStd, true);
  // Width 0 must leave here, as the loop below would never advance.
  if (lineWidth == 0) return flat;
  std::string out;
  for (size_t i = 0; i < flat.size(); i += lineWidth) {
    out.append(flat, i, lineWidth);
    // The last line gets its CRLF too: 80 digits at width 76 become lines of 76 and 4, both ended.
    out += "\r\n";
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') { padding = true; continue; }
    else if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    else return Fail("illegal base64 data");
    // After the first '=' only more '=' or white space may follow, so two padded texts joined
    // together are refused.
    if (padding) return Fail("illegal base64 data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // acc still holds bits already written; the mask drops them. For "-_8", 12 bits give 0xfb
      // with 4 left over, then 10 bits give 0xff with 2 left over.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // One digit beyond a group of four leaves 6 bits, too few for a byte; two or three digits leave
  // 4 or 2 and pass.
  if (bits >= 6) return Fail("illegal base64 data");
  return out;
}

}  // namespace ambervale
