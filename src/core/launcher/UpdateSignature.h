#pragma once
// Ed25519 signatures of update replies. MD5 digests over plain HTTP let anyone
// on the path hand out programs, so a site may sign its reply and a launcher
// that knows the site's public key installs nothing without a good signature.
//
// A signed reply begins with one comment line, which every reader of the
// configuration and of the file list skips:
//   "// ed25519:" + 128 hex digits + CR LF
// The signature covers every byte after that line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace domivex {

inline constexpr std::string_view kSignaturePrefix = "// ed25519:";

using PublicKey = std::array<std::uint8_t, 32>;
// libsodium's secret key: the 32-byte seed followed by the public key.
using SecretKey = std::array<std::uint8_t, 64>;

enum class SignatureCheck {
  Valid,
  Missing,  // the reply does not begin with a signature line
  Invalid,  // a signature line that is malformed or does not match
};

// The reply with its signature line in front.
std::string SignReply(std::string_view body, const SecretKey& key);
SignatureCheck CheckReplySignature(std::string_view reply, const PublicKey& key);

// The key pair of a 32-byte seed.
SecretKey KeyFromSeed(const std::array<std::uint8_t, 32>& seed, PublicKey& publicKey);

// Lower- or upper-case hex of exactly 2 * N digits, surrounding white space
// allowed; nothing otherwise.
std::optional<std::array<std::uint8_t, 32>> ParseHex32(std::string_view text);
std::string ToHex(const std::uint8_t* bytes, size_t size);

// The public key a launcher checks replies with: DOMIVEX_UPDATE_KEY from the
// environment when set, else the build's setting. `configured` says whether a
// key was set at all; a set key that is not 64 hex digits leaves `key` empty
// with `configured` true, and then no reply is good.
std::optional<PublicKey> UpdatePublicKey(bool& configured);

}  // namespace domivex
