#pragma once
// The update service: the launcher's update request answered with the
// configuration template of a release folder and a list of the folder's files
// (MD5, relative path, address on this server), and the files themselves.
// Independent of the HTTP layer: a request path and query in, reply bytes out.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domivex::server {

struct ReleaseFileStat;

struct ReleaseReply {
  int status = 200;
  std::string contentType;
  std::string body;
};

class CReleaseService {
 public:
  // Files above this size are offered zipped.
  static constexpr std::uint64_t kZipAbove = 1024 * 1024;
  // The configuration template inside the release folder; it is not a listed file.
  static constexpr std::string_view kTemplateName = "main.htm";

  // `releaseFolder` holds the files as they lie in a program folder;
  // `cacheFolder` receives the archives of large files. `signKeyFile`, when
  // not empty, holds the 64 hex digits of an Ed25519 seed that signs every
  // update reply. Throws std::exception when a folder or the key is unusable.
  CReleaseService(std::string releaseFolder, std::string cacheFolder, const std::string& signKeyFile);
  ~CReleaseService();
  CReleaseService(const CReleaseService&) = delete;
  CReleaseService& operator=(const CReleaseService&) = delete;

  // True for the paths this service answers.
  static bool IsReleasePath(std::string_view path);
  // The reply for a GET of `path` (already percent-decoded) with `query`;
  // `site` is this server's address as clients reach it ("http://host:port").
  ReleaseReply Handle(std::string_view path, std::string_view query, std::string_view site);

  // The public key of the signing key in hex, or empty when replies are not signed.
  std::string PublicKeyHex() const;
  // The number of listed files after the last scan (for the start-up note).
  size_t FileCount();

 private:
  struct Snapshot;
  std::shared_ptr<const Snapshot> Current();
  std::shared_ptr<const Snapshot> Build(std::string fingerprint, std::vector<ReleaseFileStat> files,
                                        const std::shared_ptr<const Snapshot>& previous);

  std::string folder_;
  std::string cache_;
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace domivex::server
