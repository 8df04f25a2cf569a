#pragma once
// The update service: the launcher's update request answered with the
// configuration template of a release folder and a list of the folder's files
// (MD5, relative path, address on this server), and the files themselves.
// Independent of the HTTP layer: a request path and query in, reply bytes (or
// an open file to stream) out.
//
// With a signing key the reply is signed and carries the release number (the
// newest modification time in the folder, in milliseconds: it grows with every
// change and is the same after restarts and on every instance serving the
// folder), an expiry, and each file's SHA-256 and size, so that a launcher can refuse old,
// stale or swapped releases. The listing and digests are kept between requests
// and the folder is walked again only when inotify reports a change in it (at
// most once a second where inotify is not available).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domivex::server {

struct ReleaseFileStat;
struct BodyFile;

struct ReleaseReply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::shared_ptr<const BodyFile> file;  // a release file or archive, streamed instead of `body`
};

class CReleaseService {
 public:
  // Files above this size are offered zipped.
  static constexpr std::uint64_t kZipAbove = 1024 * 1024;
  // The configuration template inside the release folder; it is not a listed file.
  static constexpr std::string_view kTemplateName = "main.htm";
  // How long a signed reply is good for, and how often it is signed afresh.
  static constexpr std::chrono::seconds kReplyValidFor{24 * 3600};
  static constexpr std::chrono::seconds kResignAfter{60};

  // `releaseFolder` holds the files as they lie in a program folder;
  // `cacheFolder` receives the archives of large files. `signKeyFile`, when not empty, holds the 64 hex digits of an
  // Ed25519 seed that signs every update reply; it must be a file of ours that
  // no one else may read or change. Throws std::exception when a folder or
  // the key is unusable.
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
  // The release number of the folder's current contents.
  std::uint64_t ReleaseNumber();

 private:
  struct Snapshot;
  // The listing, looked at again when the last look is a second old or `rescan`.
  std::shared_ptr<const Snapshot> Current(bool rescan = false);
  std::string MakeReplyBody(const Snapshot& snapshot, std::string_view site) const;
  std::shared_ptr<const Snapshot> Build(std::string fingerprint, std::vector<ReleaseFileStat> files,
                                        std::uint64_t release, const std::shared_ptr<const Snapshot>& previous);

  std::string folder_;
  std::string cache_;
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::chrono::steady_clock::time_point scanned_{};
  // inotify watches on every folder of the release; -1 when the system has none to give.
  int watch_ = -1;
  bool watchFailed_ = false;
  // Drains the reports; true when something changed (always true without watches).
  bool FolderChanged();
  // The last reply, kept until the listing or the site changes or it is due to be signed again.
  struct CachedReply;
  std::mutex replyMutex_;
  std::shared_ptr<const CachedReply> reply_;
};

// Creates `path` holding a new signing key, readable by its owner only, unless
// it exists. Throws std::exception when it cannot.
void MakeSigningKey(const std::string& path);
// The public key (hex) of the signing key in `path`, which must be this user's
// own and private. Throws std::exception otherwise.
std::string SigningPublicKeyHex(const std::string& path);
// Whether the site's update reply is signed with the signing key in
// `keyFile`; why not in `why`.
bool SiteSignedWith(const std::string& site, const std::string& keyFile, std::string& why);

}  // namespace domivex::server
