/*
 * Writes and checks the lines that make an update reply believable, and computes the digests those
 * lines carry. To sign, a seed becomes a key pair in KeyFromSeed, the body is put together with
 * StampLines and FileLine, and SignReply comes last because the signature covers the finished
 * bytes. To check, UpdatePublicKey supplies the key, CheckReplySignature judges the reply, and
 * ParseStamp and ParseFileLine read its numbers. Those two parsers test form alone and know
 * nothing of the signature. Malformed input is reported through return values, while a crypto
 * library that cannot start throws.
 */
#include "launcher/UpdateSignature.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <memory>
#include <vector>

#include "common/Md5.h"

#ifndef DOMIVEX_UPDATE_KEY_DEFAULT
#define DOMIVEX_UPDATE_KEY_DEFAULT ""
#endif

namespace domivex {

namespace {

// sodium_init returns 0 the first time and 1 when the library is already set up, so repeated calls
// are harmless and the functions below need not track who came first.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wants exactly two digits per output byte once the ends are trimmed. A bad digit halfway returns
// false with the earlier bytes already written, so a caller must discard `out` on false.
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
    // "af" gives 10 * 16 + 15 = 175.
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

bool IsLowerHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <class Number>
bool ParseDecimal(std::string_view text, Number& out) {
  // Nineteen digits at most: even 9999999999999999999 fits an unsigned 64-bit number, and
  // from_chars reports a signed one as out of range. Testing the first character refuses "-5",
  // which from_chars would take for a signed type.
  if (text.empty() || text.size() > 19 || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character that is no digit, so "12x" stores 12 and fails only by
  // the end test. `out` may therefore have changed on false.
  return ec == std::errc() && end == text.data() + text.size();
}

// The next white-space separated word of `text`, consumed.
std::string_view NextWord(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// The rest of the first line that begins with `prefix`, without its line break.
std::optional<std::string_view> FirstLineWith(std::string_view text, std::string_view prefix) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    // After CR LF the next round starts at the LF and sees an empty line, which matches none of
    // the prefixes.
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Returns no line break, unlike StampLines, so the caller has to end the line.
std::string FileLine(const SignedFile& file) {
  return std::string(kFileLinePrefix) + file.sha256 + " " + std::to_string(file.size) + " " + file.downloadSha256 +
         " " + std::to_string(file.downloadSize);
}

bool ParseFileLine(std::string_view line, SignedFile& out) {
  if (!line.starts_with(kFileLinePrefix)) return false;
  std::string_view rest = line.substr(kFileLinePrefix.size());
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  const std::string_view sha = NextWord(rest);
  const std::string_view size = NextWord(rest);
  const std::string_view downloadSha = NextWord(rest);
  const std::string_view downloadSize = NextWord(rest);
  // NextWord gives an empty word once the text runs out, so a missing field fails the length or
  // number tests. A fifth word is refused here.
  if (!NextWord(rest).empty() || !IsLowerHex(sha, 64) || !IsLowerHex(downloadSha, 64)) return false;
  // Filled as a local so that `out` keeps its old value when a number turns out to be bad.
  SignedFile file;
  if (!ParseDecimal(size, file.size) || !ParseDecimal(downloadSize, file.downloadSize)) return false;
  file.sha256.assign(sha);
  file.downloadSha256.assign(downloadSha);
  out = std::move(file);
  return true;
}

std::string StampLines(const ReleaseStamp& stamp) {
  return std::string(kReleaseLinePrefix) + std::to_string(stamp.release) + "\r\n" + std::string(kExpiresLinePrefix) +
         std::to_string(stamp.expires) + "\r\n";
}

// The two lines may stand in either order and anywhere in the reply, and later repeats are
// ignored. The expiry is only read here; comparing it with the clock is up to the caller.
bool ParseStamp(std::string_view reply, ReleaseStamp& out) {
  const auto release = FirstLineWith(reply, kReleaseLinePrefix);
  const auto expires = FirstLineWith(reply, kExpiresLinePrefix);
  ReleaseStamp stamp;
  if (!release || !expires || !ParseDecimal(*release, stamp.release) || !ParseDecimal(*expires, stamp.expires)) {
    return false;
  }
  out = stamp;
  return true;
}

// OpenSSL's SHA-256 uses the processor's SHA instructions where there are
// some, several times faster than a portable one on large releases.
CSha256::CSha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    // EVP_MD_CTX_free accepts null, which covers a failed allocation.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    throw std::runtime_error("SHA-256 is not available");
  }
}

CSha256::~CSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void CSha256::Update(const void* data, size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string CSha256::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  auto* context = static_cast<EVP_MD_CTX*>(context_);
  EVP_DigestFinal_ex(context, digest, &length);
  // A finished context takes no more data until it is initialised again.
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  return ToHex(digest, length);
}

// The outputs are assigned only after the whole file has been read, so a failed open or read
// leaves them as they were.
bool FileDigests(const std::string& path, std::string& sha256, std::string* md5, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  CSha256 sha;
  CMD5 md;
  constexpr size_t kBuffer = 256 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBuffer]);
  std::uint64_t total = 0;
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), kBuffer);
    // A signal can interrupt a read before any data arrives; that is neither an error nor the end
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    sha.Update(buffer.get(), static_cast<size_t>(n));
    if (md5) md.Update(buffer.get(), static_cast<size_t>(n));
    // Counting the bytes hashed, rather than asking the file system, makes the size and the
    // digests describe the same data.
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  sha256 = sha.FinalHex();
  if (md5) {
    unsigned char digest[16];
    md.Final(digest);
    *md5 = CMD5::Hex(digest);
  }
  size = total;
  return true;
}

bool Sha256File(const std::string& path, std::string& hex, std::uint64_t& size) {
  return FileDigests(path, hex, nullptr, size);
}

std::string Sha256Hex(std::string_view bytes) {
  CSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.FinalHex();
}

std::array<std::uint8_t, 32> NewSeed() {
  InitSodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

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

// The same seed gives the same pair each time, so keeping the seed is enough to recreate both
// keys.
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
  // The signature line takes 11 bytes of prefix, 128 digits and CR LF, so the body starts at byte
  // 141.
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
  // The length is tested before parsing because ParseHexInto trims white space: 128 digits and a
  // trailing space would pass there, but are 129 bytes here.
  if (hex.size() != 2 * sizeof signature || !ParseHexInto(hex, signature, sizeof signature)) {
    return SignatureCheck::Invalid;
  }
  InitSodium();
  // Must match byte for byte what SignReply was given; even a changed line break in the body makes
  // the check fail.
  const std::string_view body = reply.substr(lineEnd + 2);
  const int rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(body.data()),
                                             body.size(), key.data());
  return rc == 0 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

std::optional<PublicKey> UpdatePublicKey(bool& configured) {
  const char* env = std::getenv("DOMIVEX_UPDATE_KEY");
  // A variable that is set but empty counts as not set.
  const std::string_view text = (env && *env) ? std::string_view(env) : std::string_view(DOMIVEX_UPDATE_KEY_DEFAULT);
  configured = !text.empty();
  if (!configured) return std::nullopt;
  return ParseHex32(text);
}

}  // namespace domivex
