#include "launcher/UpdateSignature.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#ifndef DOMIVEX_UPDATE_KEY_DEFAULT
#define DOMIVEX_UPDATE_KEY_DEFAULT ""
#endif

namespace domivex {

namespace {

void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexInto(std::string_view text, std::uint8_t* out, size_t size) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace

std::string ToHex(const std::uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::optional<std::array<std::uint8_t, 32>> ParseHex32(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  if (!ParseHexInto(text, out.data(), out.size())) return std::nullopt;
  return out;
}

SecretKey KeyFromSeed(const std::array<std::uint8_t, 32>& seed, PublicKey& publicKey) {
  InitSodium();
  SecretKey secret{};
  crypto_sign_seed_keypair(publicKey.data(), secret.data(), seed.data());
  return secret;
}

std::string SignReply(std::string_view body, const SecretKey& key) {
  InitSodium();
  std::uint8_t signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       key.data());
  std::string reply(kSignaturePrefix);
  reply += ToHex(signature, sizeof signature);
  reply += "\r\n";
  reply.append(body);
  return reply;
}

SignatureCheck CheckReplySignature(std::string_view reply, const PublicKey& key) {
  if (!reply.starts_with(kSignaturePrefix)) return SignatureCheck::Missing;
  const size_t lineEnd = reply.find("\r\n");
  if (lineEnd == std::string_view::npos) return SignatureCheck::Invalid;
  std::uint8_t signature[crypto_sign_BYTES];
  const std::string_view hex = reply.substr(kSignaturePrefix.size(), lineEnd - kSignaturePrefix.size());
  if (hex.size() != 2 * sizeof signature || !ParseHexInto(hex, signature, sizeof signature)) {
    return SignatureCheck::Invalid;
  }
  InitSodium();
  const std::string_view body = reply.substr(lineEnd + 2);
  const int rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(body.data()),
                                             body.size(), key.data());
  return rc == 0 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

std::optional<PublicKey> UpdatePublicKey(bool& configured) {
  const char* env = std::getenv("DOMIVEX_UPDATE_KEY");
  const std::string_view text = (env && *env) ? std::string_view(env) : std::string_view(DOMIVEX_UPDATE_KEY_DEFAULT);
  configured = !text.empty();
  if (!configured) return std::nullopt;
  return ParseHex32(text);
}

}  // namespace domivex
