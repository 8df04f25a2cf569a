#pragma once
// The update service: the launcher's update request answered with the
// configuration template of a release folder and a list of the folder's files
// (MD5, relative path, address on this server), and the files themselves.
// Independent of the HTTP layer: a request path and query in, reply bytes (or
// an open file to stream) out.
//
// With a signing key the reply is signed and carries the release number, an
// expiry, and each file's SHA-256 and size, so that a launcher can refuse old,
// stale or swapped releases. The number comes from the store (ReleaseNumbers.h):
// it grows by one whenever the contents change (the paths with their SHA-256
// and sizes, and the template), whatever the files' times say, and is the same
// on every instance sharing the store and after restarts.
//
// The folder is hashed on a thread of its own, never inside a request: every
// file inotify reports is hashed again, whatever its size and times say, once
// the folder has been quiet for a moment. Until the new listing is numbered,
// requests get the last one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace domivex::server {

class CStorage;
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
  // The operator's release number, when the folder holds it (decimal digits); not a listed file.
  static constexpr std::string_view kNumberFileName = "release-number";
  // How long a signed reply is good for, and how often it is signed afresh.
  static constexpr std::chrono::seconds kReplyValidFor{24 * 3600};
  static constexpr std::chrono::seconds kResignAfter{60};
  // A burst of changes is hashed once the folder has been quiet this long, so
  // that a file still being copied is not signed half-way; a folder that
  // keeps changing for kSettleAtMost is hashed all the same.
  static constexpr std::chrono::milliseconds kSettle{200};
  static constexpr std::chrono::milliseconds kSettleAtMost{60000};
  // How long a request waits for the first listing (or for one that takes a
  // changed file) before it is answered without.
  static constexpr std::chrono::seconds kWaitForListing{10};

  struct Settings {
    std::string releaseFolder;  // the files as they lie in a program folder
    std::string cacheFolder;    // receives the archives of large files
    // When not empty, holds the 64 hex digits of an Ed25519 seed that signs
    // every update reply; it must be a file of ours that no one else may read or change.
    std::string signKeyFile;
    // Where release numbers are kept; needed when replies are signed.
    CStorage* store = nullptr;
    // The operator's number (--release-number), 0 when none.
    std::uint64_t releaseNumber = 0;
  };
  // Throws std::exception when a folder or the key is unusable. Returns at
  // once: the folder is hashed on the service's own thread.
  explicit CReleaseService(Settings settings);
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
  // The number of listed files and the release number of the current listing,
  // once there is one (waiting for it as a request does); 0 before.
  size_t FileCount();
  std::uint64_t ReleaseNumber();

 private:
  struct Snapshot;
  struct Keys;
  struct CachedReply;

  // The current listing; waits up to kWaitForListing for the first one.
  std::shared_ptr<const Snapshot> Current();
  // Asks the hashing thread for a fresh look and waits up to kWaitForListing
  // for a listing published after `seen`.
  std::shared_ptr<const Snapshot> Newer(const std::shared_ptr<const Snapshot>& seen);
  std::string MakeReplyBody(const Snapshot& snapshot, std::string_view site) const;

  // The hashing thread.
  void Run();
  // One look at the folder: published, nothing changed, changing still (or
  // changed while being read), or not numbered (the store is away); in the
  // last two another look is owed. `reported` names the files to hash again.
  enum class ScanResult { Published, Unchanged, Changing, NotNumbered };
  ScanResult Rescan(std::set<std::string>& reported, bool rehashAll);
  // Adds what inotify has reported (relative paths) to `reported`; true when
  // anything came. `overflow` is set when reports were lost.
  bool DrainReports(std::set<std::string>& reported, bool& overflow);
  void Watch(const std::vector<std::string>& folders);
  void Publish(std::shared_ptr<const Snapshot> next);
  std::uint64_t WantedNumber();

  Settings settings_;
  std::string folder_;
  std::string cache_;
  std::unique_ptr<Keys> keys_;

  std::mutex mutex_;
  std::condition_variable published_;
  std::shared_ptr<const Snapshot> snapshot_;  // guarded by mutex_
  std::uint64_t generation_ = 0;              // guarded by mutex_
  bool rescanAsked_ = false;                  // guarded by mutex_

  // inotify watches on every folder of the release, by descriptor with the
  // folder's relative path; -1 when the system has none to give (the folder
  // is then looked at once a second).
  int watch_ = -1;
  std::map<int, std::string> watched_;
  // Wakes the thread: a look is asked for, or the service is ending.
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::string numberError_;  // the last failure to number a release (hashing thread only)
  std::thread thread_;

  // The last reply, kept until the listing or the site changes or it is due to be signed again.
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
