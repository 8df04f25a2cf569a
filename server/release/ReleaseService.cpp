#include "release/ReleaseService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "common/FileUtil.h"
#include "common/HttpDownloader.h"
#include "common/Md5.h"
#include "http/HttpServer.h"
#include "launcher/UpdateSignature.h"
#include "store/Storage.h"

namespace domivex::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kListType = "text/plain; charset=gbk";
constexpr const char* kFileType = "application/octet-stream";
constexpr std::string_view kFilesPrefix = "/qd/files/";
constexpr std::string_view kUpdatePath = "/qd/main.asp";
constexpr size_t kMaxListLine = 255;

}  // namespace

struct ReleaseFileStat {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  // Changed by every write and by nothing a user can set: a file rewritten in
  // place with its old size and time back still differs here.
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  bool operator==(const ReleaseFileStat&) const = default;
};

namespace {

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

void FillStat(const struct stat& st, ReleaseFileStat& out) {
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtimeNs = Nanoseconds(st.st_mtim);
  out.ctimeNs = Nanoseconds(st.st_ctim);
  out.inode = st.st_ino;
}

bool StatOf(const std::string& path, ReleaseFileStat& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FillStat(st, out);
  return true;
}

// A name the list can carry: no white space or control bytes (the list splits
// at white space) and no backslash (clients read it as a folder separator),
// except as the second byte of a GBK character.
bool ListableName(std::string_view rel) {
  for (size_t i = 0; i < rel.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(rel[i]);
    if (b >= 0x81 && b <= 0xFE && i + 1 < rel.size()) {
      const unsigned char trail = static_cast<unsigned char>(rel[i + 1]);
      if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
      ++i;
      continue;
    }
    if (b <= 0x20 || b == 0x7F || b == '\\') return false;
  }
  return !rel.empty();
}

// Regular files below the folder, by relative path, never through links, with
// the folders (absolute) to watch and the newest modification time of
// anything in it.
std::vector<ReleaseFileStat> Walk(const std::string& folder, std::int64_t& newestNs, std::vector<std::string>& folders) {
  std::vector<ReleaseFileStat> out;
  std::error_code ec;
  newestNs = 0;
  auto note = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) newestNs = std::max(newestNs, Nanoseconds(st.st_mtim));
  };
  note(folder);
  folders.assign(1, folder);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    note(it->path().string());
    if (it->is_directory(ec)) folders.push_back(it->path().string());
    ReleaseFileStat file;
    if (!StatOf(it->path().string(), file)) continue;
    file.rel = fs::relative(it->path(), folder, ec).generic_string();
    if (ec || file.rel == CReleaseService::kTemplateName || file.rel == CReleaseService::kNumberFileName) continue;
    out.push_back(std::move(file));
  }
  std::sort(out.begin(), out.end(), [](const ReleaseFileStat& a, const ReleaseFileStat& b) { return a.rel < b.rel; });
  return out;
}

std::string PercentEncode(std::string_view rel) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : rel) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// The whole file in one allocation (the files are large).
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(out.data(), size);
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// Whether deflating is worth it: a trial on the file's first MiB.
bool Compressible(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  uLongf packed = compressBound(static_cast<uLong>(head.size()));
  std::string out(packed, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &packed, reinterpret_cast<const Bytef*>(head.data()),
                static_cast<uLong>(head.size()), Z_BEST_SPEED) != Z_OK) {
    return true;
  }
  return packed < head.size() * 9 / 10;
}

// The file as the one entry of an archive, named by its base name; deflated
// unless that gains little (then stored, which costs neither side time).
bool WriteArchive(const std::string& source, const std::string& entryName, const std::string& archive) {
  const std::string temp = archive + ".part";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  zip_fileinfo info{};
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) {
    std::tm local{};
    localtime_r(&st.st_mtim.tv_sec, &local);
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
  }
  const bool deflate = Compressible(source);
  bool ok = zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    deflate ? Z_DEFLATED : 0, deflate ? Z_BEST_SPEED : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, st.st_size >= 0xFFFFFFFFLL) == ZIP_OK;
  std::ifstream in(source, std::ios::binary);
  ok = ok && static_cast<bool>(in);
  std::vector<char> buffer(1 << 20);
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) ok = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
  }
  ok = ok && in.eof();
  ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (ok && ::rename(temp.c_str(), archive.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

ReleaseReply NotFound() {
  ReleaseReply reply;
  reply.status = 404;
  reply.contentType = "text/plain; charset=utf-8";
  reply.body = "没有这个文件。\n";
  return reply;
}

bool HasUpdateFlag(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    if (query.substr(0, amp) == "flag=u") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

struct CReleaseService::Keys {
  SecretKey secret{};
  PublicKey publicKey{};
};

struct CReleaseService::Snapshot {
  struct Entry {
    ReleaseFileStat stat;
    std::string md5;
    std::string sha256;
    std::string archive;  // empty when offered as it is
    std::string archiveSha256;
    std::uint64_t archiveSize = 0;
  };
  std::string templ;  // the configuration template's bytes
  std::map<std::string, Entry, std::less<>> files;
  std::string content;  // SHA-256 of the paths with their SHA-256 and sizes, and of the template
  std::uint64_t release = 0;
  std::uint64_t wanted = 0;  // the operator's number when it was numbered
};

struct CReleaseService::CachedReply {
  std::shared_ptr<const Snapshot> snapshot;
  std::string site;
  std::chrono::steady_clock::time_point made;
  std::string body;
};

namespace {

// The signing key must be ours alone: a key others can read signs for them,
// one they can change signs what they choose.
void CheckKeyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read the signing key " + path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("the signing key " + path + " is not a file");
  if (st.st_uid != ::geteuid()) {
    throw std::runtime_error("the signing key " + path + " belongs to another user; it must be this user's own");
  }
  if ((st.st_mode & 077) != 0) {
    throw std::runtime_error("the signing key " + path + " may be read or changed by others; chmod 600 it");
  }
}

std::array<std::uint8_t, 32> LoadSeed(const std::string& path) {
  CheckKeyFile(path);
  std::string text;
  if (!ReadFile(path, text)) throw std::runtime_error("cannot read the signing key " + path);
  const auto seed = ParseHex32(text);
  if (!seed) throw std::runtime_error("the signing key file must hold 64 hex digits (an Ed25519 seed)");
  return *seed;
}

}  // namespace

void MakeSigningKey(const std::string& path) {
  const std::array<std::uint8_t, 32> seed = NewSeed();
  const std::string text = ToHex(seed.data(), seed.size()) + "\n";
  // Private from the start: never a moment in which others could read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw std::runtime_error("cannot create the signing key " + path + ": " + std::strerror(errno));
  }
  const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write the signing key " + path);
  }
}

std::string SigningPublicKeyHex(const std::string& path) {
  PublicKey publicKey{};
  KeyFromSeed(LoadSeed(path), publicKey);
  return ToHex(publicKey.data(), publicKey.size());
}

bool SiteSignedWith(const std::string& site, const std::string& keyFile, std::string& why) {
  PublicKey publicKey{};
  KeyFromSeed(LoadSeed(keyFile), publicKey);
  std::string base = site;
  while (!base.empty() && base.back() == '/') base.pop_back();
  CHttpDownloader downloader(10);
  downloader.SetTextLimit(16u << 20);
  downloader.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  std::string reply;
  if (downloader.DownloadText(base + std::string(kUpdatePath) + "?flag=u&Ver=201", reply) != 0 || reply.empty()) {
    why = "no update reply from " + base;
    return false;
  }
  switch (CheckReplySignature(reply, publicKey)) {
    case SignatureCheck::Valid:
      return true;
    case SignatureCheck::Missing:
      why = base + " answers with an unsigned update reply";
      return false;
    case SignatureCheck::Invalid:
      why = base + " answers with an update reply that is not signed with " + keyFile;
      return false;
  }
  return false;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// What the release number stands for: every listed path with its SHA-256
// and size, and the template, in path order.
struct ContentLine {
  std::string_view rel;
  std::string_view sha256;
  std::uint64_t size;
};
std::string ContentDigest(std::vector<ContentLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const ContentLine& a, const ContentLine& b) { return a.rel < b.rel; });
  CSha256 digest;
  for (const ContentLine& line : lines) {
    const std::string text =
        std::string(line.rel) + "\t" + std::string(line.sha256) + "\t" + std::to_string(line.size) + "\n";
    digest.Update(text.data(), text.size());
  }
  return digest.FinalHex();
}

void Drain(int fd) {
  char bytes[256];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

CReleaseService::CReleaseService(Settings settings)
    : settings_(std::move(settings)), folder_(settings_.releaseFolder), cache_(settings_.cacheFolder) {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) throw std::runtime_error("release folder " + folder_ + " is not a folder");
  fs::create_directories(cache_, ec);
  if (!fs::is_directory(cache_, ec)) throw std::runtime_error("cannot create " + cache_);
  if (!settings_.signKeyFile.empty()) {
    if (!settings_.store) throw std::runtime_error("signed update replies need a store for their release numbers");
    keys_ = std::make_unique<Keys>();
    keys_->secret = KeyFromSeed(LoadSeed(settings_.signKeyFile), keys_->publicKey);
  }
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

CReleaseService::~CReleaseService() {
  stopping_ = true;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
  thread_.join();
  if (watch_ >= 0) ::close(watch_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool CReleaseService::IsReleasePath(std::string_view path) {
  return path == kUpdatePath || path.starts_with(kFilesPrefix);
}

std::string CReleaseService::PublicKeyHex() const {
  return keys_ ? ToHex(keys_->publicKey.data(), keys_->publicKey.size()) : std::string();
}

size_t CReleaseService::FileCount() {
  const auto snapshot = Current();
  return snapshot ? snapshot->files.size() : 0;
}

std::uint64_t CReleaseService::ReleaseNumber() {
  const auto snapshot = Current();
  return snapshot ? snapshot->release : 0;
}

std::shared_ptr<const CReleaseService::Snapshot> CReleaseService::Current() {
  std::unique_lock<std::mutex> lock(mutex_);
  published_.wait_for(lock, kWaitForListing, [this] { return snapshot_ != nullptr || stopping_; });
  return snapshot_;
}

std::shared_ptr<const CReleaseService::Snapshot> CReleaseService::Newer(const std::shared_ptr<const Snapshot>& seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t generation = generation_;
  if (snapshot_ != seen) return snapshot_;
  rescanAsked_ = true;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], "r", 1);
  published_.wait_for(lock, kWaitForListing, [&] { return generation_ != generation || stopping_; });
  return snapshot_;
}

void CReleaseService::Publish(std::shared_ptr<const Snapshot> next) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = std::move(next);
    ++generation_;
  }
  published_.notify_all();
}

bool CReleaseService::DrainReports(std::set<std::string>& reported, bool& overflow) {
  if (watch_ < 0) return false;
  alignas(inotify_event) char events[16384];
  bool any = false;
  while (true) {
    const ssize_t n = ::read(watch_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      const auto folder = watched_.find(event->wd);
      if (folder == watched_.end()) continue;
      if (event->mask & IN_IGNORED) {
        watched_.erase(folder);
        continue;
      }
      if (event->len == 0 || event->name[0] == '\0') continue;
      reported.insert(folder->second.empty() ? std::string(event->name) : folder->second + "/" + event->name);
    }
  }
  return any;
}

void CReleaseService::Watch(const std::vector<std::string>& folders) {
  if (watch_ < 0) return;
  for (const std::string& folder : folders) {
    const int wd = ::inotify_add_watch(watch_, folder.c_str(), kWatchMask);
    if (wd >= 0) {
      std::error_code ec;
      const std::string rel = folder == folder_ ? std::string() : fs::relative(folder, folder_, ec).generic_string();
      watched_[wd] = rel;
      continue;
    }
    if (errno == ENOENT || errno == ENOTDIR) continue;
    // Out of watches: back to looking once a second.
    std::fprintf(stderr, "qdserver: cannot watch %s (%s); the release folder is looked at once a second\n",
                 folder.c_str(), std::strerror(errno));
    ::close(watch_);
    watch_ = -1;
    watched_.clear();
    return;
  }
}

std::uint64_t CReleaseService::WantedNumber() {
  std::uint64_t wanted = settings_.releaseNumber;
  std::string text;
  const std::string path = folder_ + "/" + std::string(kNumberFileName);
  if (!ReadFile(path, text)) return wanted;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number > kMaxReleaseNumber) {
    std::fprintf(stderr, "qdserver: %s must hold one release number from 1 to %llu; it is not used\n", path.c_str(),
                 static_cast<unsigned long long>(kMaxReleaseNumber));
    return wanted;
  }
  return std::max(wanted, number);
}

// The thread that hashes the folder: the first look at once, then one after
// every quiet burst of reports (or once a second without inotify).
void CReleaseService::Run() {
  std::set<std::string> reported;
  bool due = true;
  bool rehashAll = false;
  Clock::time_point burst = Clock::now();
  Clock::time_point quiet = burst - kSettle;  // the first look waits for nothing
  Clock::time_point looked = burst - kSettle;
  // When the next look is due: after a quiet moment, or once a burst has gone
  // on too long, but never sooner than a moment after the last look.
  auto dueAt = [&] { return std::max(std::min(quiet + kSettle, burst + kSettleAtMost), looked + kSettle); };
  while (!stopping_) {
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    const Clock::time_point at = dueAt();
    if (due) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1));
    } else if (watch_ < 0) {
      timeout = 1000;
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {watch_, POLLIN, 0}};
    const int ready = ::poll(fds, watch_ >= 0 ? 2 : 1, timeout);
    if (stopping_) break;
    const Clock::time_point woke = Clock::now();
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      Drain(wake_[0]);
      std::lock_guard<std::mutex> lock(mutex_);
      if (rescanAsked_) {
        rescanAsked_ = false;
        if (!due) burst = woke;
        due = true;
        quiet = woke - kSettle;
      }
    }
    bool overflow = false;
    if (ready > 0 && watch_ >= 0 && (fds[1].revents & POLLIN) && DrainReports(reported, overflow)) {
      if (!due) burst = woke;
      due = true;
      quiet = woke;
    }
    rehashAll = rehashAll || overflow;
    if (!due && watch_ < 0 && ready == 0) {
      due = true;
      burst = woke;
      quiet = woke - kSettle;
    }
    if (!due || woke < dueAt()) continue;
    looked = woke;
    switch (Rescan(reported, rehashAll)) {
      case ScanResult::Published:
      case ScanResult::Unchanged:
        due = false;
        rehashAll = false;
        break;
      case ScanResult::Changing:
        // Still the same burst: a folder that never settles is looked at again after kSettleAtMost.
        quiet = Clock::now();
        break;
      case ScanResult::NotNumbered:
        // The store is away: tried again in a few seconds, the last listing served meanwhile.
        burst = Clock::now() + std::chrono::seconds(3);
        quiet = burst;
        break;
    }
  }
}

CReleaseService::ScanResult CReleaseService::Rescan(std::set<std::string>& reported, bool rehashAll) {
  bool overflow = false;
  // Reports that came before this look are taken by it.
  DrainReports(reported, overflow);
  rehashAll = rehashAll || overflow;
  std::int64_t newestNs = 0;
  std::vector<std::string> folders;
  std::vector<ReleaseFileStat> files = Walk(folder_, newestNs, folders);
  Watch(folders);
  std::shared_ptr<const Snapshot> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = snapshot_;
  }
  auto next = std::make_shared<Snapshot>();
  ReadFile(folder_ + "/" + std::string(kTemplateName), next->templ);
  bool sameStats = previous && previous->templ == next->templ && previous->files.size() <= files.size();
  size_t listed = 0;
  for (ReleaseFileStat& file : files) {
    // A server that is stopping does not finish hashing a large release first.
    if (stopping_) return ScanResult::Changing;
    if (!ListableName(file.rel)) {
      if (!previous || !previous->files.count(file.rel)) {
        std::fprintf(stderr, "qdserver: release file with a space, control byte or backslash left out: %s\n",
                     file.rel.c_str());
      }
      continue;
    }
    Snapshot::Entry entry;
    const Snapshot::Entry* old = nullptr;
    if (previous) {
      const auto found = previous->files.find(file.rel);
      if (found != previous->files.end()) old = &found->second;
    }
    const std::string source = folder_ + "/" + file.rel;
    // A file inotify reported is hashed again, whatever its size and times say.
    if (old && old->stat == file && !rehashAll && !reported.count(file.rel)) {
      entry = *old;
    } else {
      sameStats = false;
      entry.stat = file;
      std::uint64_t size = 0;
      if (!FileDigests(source, entry.sha256, &entry.md5, size)) continue;
      ReleaseFileStat after;
      after.rel = file.rel;
      // Changed while being read: another look, once it is quiet.
      if (size != file.size || !StatOf(source, after) || after != file) return ScanResult::Changing;
    }
    ++listed;
    if (file.size > kZipAbove && entry.archive.empty()) {
      // Named by content, so an unchanged file keeps its archive across rebuilds and restarts.
      entry.archive = cache_ + "/" + entry.sha256 + ".zip";
      const std::string base = file.rel.substr(file.rel.rfind('/') + 1);
      if ((!fs::exists(entry.archive) && !WriteArchive(source, base, entry.archive)) ||
          !Sha256File(entry.archive, entry.archiveSha256, entry.archiveSize)) {
        std::fprintf(stderr, "qdserver: cannot write the archive of %s\n", file.rel.c_str());
        entry.archive.clear();
      }
    }
    next->files.emplace(file.rel, std::move(entry));
  }
  sameStats = sameStats && previous->files.size() == listed;
  // Anything reported during the look may have been read half-way: another look, once it is quiet.
  std::set<std::string> during;
  if (DrainReports(during, overflow) || overflow) {
    reported.insert(during.begin(), during.end());
    return ScanResult::Changing;
  }
  reported.clear();
  const std::string templSha = Sha256Hex(next->templ);
  std::vector<ContentLine> lines{{kTemplateName, templSha, next->templ.size()}};
  for (const auto& [rel, entry] : next->files) lines.push_back({rel, entry.sha256, entry.stat.size});
  next->content = ContentDigest(std::move(lines));
  next->wanted = WantedNumber();
  if (sameStats && previous->content == next->content && previous->wanted == next->wanted) {
    return ScanResult::Unchanged;
  }
  const bool contentChanged = !previous || previous->content != next->content;
  if (keys_) {
    if (previous && !contentChanged && previous->wanted == next->wanted) {
      next->release = previous->release;
    } else {
      ReleaseNumberQuery query;
      query.content = next->content;
      query.previous = previous ? previous->release : 0;
      query.wanted = next->wanted;
      // The first number any store gives stays above what launchers may have
      // from qdserver versions that numbered releases by the time of their newest file.
      const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
      query.first = static_cast<std::uint64_t>(std::max<std::int64_t>({nowMs, newestNs / 1000000, 1}));
      ::domivex::server::ReleaseNumber numbered;
      try {
        numbered = settings_.store->NumberRelease(query);
      } catch (const std::exception& e) {
        // Said once, not at every try.
        if (numberError_ != e.what()) {
          numberError_ = e.what();
          std::fprintf(stderr, "qdserver: cannot number the release (%s); still serving release %llu, trying again\n",
                       e.what(), static_cast<unsigned long long>(previous ? previous->release : 0));
        }
        return ScanResult::NotNumbered;
      }
      numberError_.clear();
      next->release = numbered.number;
      const std::string numberFile = folder_ + "/" + std::string(kNumberFileName);
      if (next->wanted != 0 && numbered.number != next->wanted && (!previous || previous->wanted != next->wanted ||
                                                                   contentChanged)) {
        std::fprintf(stderr,
                     "qdserver: release number %llu (--release-number or %s) is not above %llu, the highest "
                     "given; these files are release %llu\n",
                     static_cast<unsigned long long>(next->wanted), numberFile.c_str(),
                     static_cast<unsigned long long>(numbered.highest),
                     static_cast<unsigned long long>(numbered.number));
      }
      if (numbered.number < numbered.highest) {
        std::fprintf(stderr,
                     "qdserver: the release folder holds the files of release %llu again, but release %llu was "
                     "given since: launchers that installed a later release refuse these files. To ship them, "
                     "write a number above %llu into %s\n",
                     static_cast<unsigned long long>(numbered.number), static_cast<unsigned long long>(numbered.highest),
                     static_cast<unsigned long long>(numbered.highest), numberFile.c_str());
      }
    }
  }
  if (contentChanged || (previous && previous->release != next->release)) {
    if (keys_) {
      std::fprintf(stderr, "qdserver: release %llu: %zu files\n", static_cast<unsigned long long>(next->release),
                   next->files.size());
    } else {
      std::fprintf(stderr, "qdserver: release folder %s: %zu files\n", folder_.c_str(), next->files.size());
    }
  }
  Publish(next);
  // Archives of files that are gone or changed.
  std::error_code ec;
  for (fs::directory_iterator it(cache_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool used = std::any_of(next->files.begin(), next->files.end(), [&](const auto& f) {
      return !f.second.archive.empty() && f.second.archive == cache_ + "/" + name;
    });
    if (!used) fs::remove(it->path(), ec);
  }
  return ScanResult::Published;
}

std::string CReleaseService::MakeReplyBody(const Snapshot& snapshot, std::string_view site) const {
  std::string body;
  if (keys_) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    body = StampLines({snapshot.release, now + static_cast<std::int64_t>(kReplyValidFor.count())});
  }
  for (size_t at = 0;;) {
    const size_t mark = snapshot.templ.find("{SITE}", at);
    body.append(snapshot.templ, at, mark == std::string::npos ? std::string::npos : mark - at);
    if (mark == std::string::npos) break;
    body.append(site);
    at = mark + 6;
  }
  if (!body.empty() && body.back() != '\n') body += "\r\n";
  body += "[FILE_LIST_BEGIN]\r\n";
  for (const auto& [rel, entry] : snapshot.files) {
    const std::string url = std::string(site) + std::string(kFilesPrefix) + PercentEncode(rel) +
                            (entry.archive.empty() ? "" : ".zip");
    const std::string line = entry.md5 + " " + rel + " " + url;
    if (line.size() > kMaxListLine) {
      std::fprintf(stderr, "qdserver: list line of %s over %zu bytes left out\n", rel.c_str(), kMaxListLine);
      continue;
    }
    if (keys_) {
      const bool zipped = !entry.archive.empty();
      body += FileLine({entry.sha256, entry.stat.size, zipped ? entry.archiveSha256 : entry.sha256,
                        zipped ? entry.archiveSize : entry.stat.size}) +
              "\r\n";
    }
    body += line + "\r\n";
  }
  body += "[FILE_LIST_END]\r\n[HTML_END]\r\n";
  if (keys_) body = SignReply(body, keys_->secret);
  return body;
}

namespace {

ReleaseReply NotReady() {
  ReleaseReply reply;
  reply.status = 503;
  reply.contentType = "text/plain; charset=utf-8";
  reply.body = "更新文件正在准备，请稍后再试。\n";
  return reply;
}

}  // namespace

ReleaseReply CReleaseService::Handle(std::string_view path, std::string_view query, std::string_view site) {
  if (path == kUpdatePath) {
    if (!HasUpdateFlag(query)) return NotFound();
    const std::shared_ptr<const Snapshot> snapshot = Current();
    if (!snapshot) return NotReady();
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(replyMutex_);
      if (reply_ && reply_->snapshot == snapshot && reply_->site == site && now - reply_->made < kResignAfter) {
        return {200, kListType, reply_->body, nullptr};
      }
    }
    auto made = std::make_shared<CachedReply>();
    made->snapshot = snapshot;
    made->site.assign(site);
    made->made = now;
    made->body = MakeReplyBody(*snapshot, site);
    std::lock_guard<std::mutex> lock(replyMutex_);
    reply_ = made;
    return {200, kListType, made->body, nullptr};
  }

  if (!path.starts_with(kFilesPrefix)) return NotFound();
  const std::string_view rel = path.substr(kFilesPrefix.size());
  std::shared_ptr<const Snapshot> snapshot = Current();
  if (!snapshot) return NotReady();
  for (int attempt = 0; attempt < 2 && snapshot; ++attempt) {
    std::string source;
    const Snapshot::Entry* entry = nullptr;
    if (const auto file = snapshot->files.find(rel); file != snapshot->files.end()) {
      entry = &file->second;
      source = folder_ + "/" + file->first;
    } else if (rel.ends_with(".zip")) {
      const auto zipped = snapshot->files.find(rel.substr(0, rel.size() - 4));
      if (zipped != snapshot->files.end() && !zipped->second.archive.empty()) {
        entry = &zipped->second;
        source = zipped->second.archive;
      }
    }
    if (!entry) return NotFound();
    // Only what the list announced: a file changed since is hashed again first.
    ReleaseFileStat now;
    now.rel = entry->stat.rel;
    if (!StatOf(folder_ + "/" + entry->stat.rel, now) || now != entry->stat) {
      snapshot = Newer(snapshot);
      continue;
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      snapshot = Newer(snapshot);
      continue;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        (source == folder_ + "/" + entry->stat.rel && opened.st_ino != entry->stat.inode)) {
      ::close(fd);
      snapshot = Newer(snapshot);
      continue;
    }
    auto file = std::make_shared<const BodyFile>(fd, static_cast<std::uint64_t>(opened.st_size));
    return {200, kFileType, {}, std::move(file)};
  }
  return NotFound();
}

}  // namespace domivex::server
