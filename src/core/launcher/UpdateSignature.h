#pragma once
// Ed25519 signatures of update replies. MD5 digests over plain HTTP let anyone
// on the path hand out programs, so a site may sign its reply and a launcher
// that knows the site's public key installs nothing without a good signature.
//
// A signed reply begins with one comment line, which every reader of the
// configuration and of the file list skips:
//   "// ed25519:" + 128 hex digits + CR LF
// The signature covers every byte after that line.
//
// A signature alone would let an old reply be served again (and with it old
// programs), or the same reply forever, and MD5 alone binds files weakly. So
// the signed part carries further comment lines, skipped by the same readers:
//   "// qd-release N"   the release number, never lower in a later release
//   "// qd-expires T"   Unix time after which the reply is not to be believed
// and, in the file list right before each list line,
//   "// qd-file SHA256 SIZE ARCHIVE_SHA256 ARCHIVE_SIZE"
// the installed file's SHA-256 and size, and those of the bytes downloaded
// (the same for a file that is not zipped).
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

inline constexpr std::string_view kReleaseLinePrefix = "// qd-release ";
inline constexpr std::string_view kExpiresLinePrefix = "// qd-expires ";
inline constexpr std::string_view kFileLinePrefix = "// qd-file ";

// What the signature says about one listed file.
struct SignedFile {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  std::string downloadSha256;
  std::uint64_t downloadSize = 0;
};
std::string FileLine(const SignedFile& file);
// False for anything but a well-formed "// qd-file" line.
bool ParseFileLine(std::string_view line, SignedFile& out);

struct ReleaseStamp {
  std::uint64_t release = 0;
  std::int64_t expires = 0;
};
std::string StampLines(const ReleaseStamp& stamp);
// The first "// qd-release" and "// qd-expires" lines of the reply; false when
// either is missing or not a plain decimal number.
bool ParseStamp(std::string_view reply, ReleaseStamp& out);

// SHA-256 fed piece by piece; lower-case hex at the end.
class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;
  void Update(const void* data, size_t size);
  // The digest; the object is ready for a new one afterwards.
  std::string FinalHex();

 private:
  void* context_;
};

// SHA-256 of a whole file in lower-case hex, with its size; false when it
// cannot be read.
bool Sha256File(const std::string& path, std::string& hex, std::uint64_t& size);
// The same, and the file's MD5 (32 lower-case hex digits) when `md5` is
// given, from one read of the file.
bool FileDigests(const std::string& path, std::string& sha256, std::string* md5, std::uint64_t& size);
std::string Sha256Hex(std::string_view bytes);

// A new random 32-byte seed.
std::array<std::uint8_t, 32> NewSeed();

// The public key a launcher checks replies with: DOMIVEX_UPDATE_KEY from the
// environment when set, else the build's setting. `configured` says whether a
// key was set at all; a set key that is not 64 hex digits leaves `key` empty
// with `configured` true, and then no reply is good.
std::optional<PublicKey> UpdatePublicKey(bool& configured);

}  // namespace domivex
