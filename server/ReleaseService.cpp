/*
 * Answers the launcher's update request with a template and a list of the files in a folder, and
 * hands out those files, all from a snapshot that is replaced whole when the folder changes.
 * Current() walks the folder under mutex_, turns what it finds into a fingerprint and calls
 * Build() only when that differs from the stored one. Build() takes over known digests from the
 * previous snapshot and keeps the zip archives in the cache folder in step. List requests rescan
 * first, while a file request starts from the stored snapshot and rescans only when that no longer
 * fits.
 */
#include "ReleaseService.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "common/Md5.h"
#include "launcher/UpdateSignature.h"

namespace domivex::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kListType = "text/plain; charset=gbk";
constexpr const char* kFileType = "application/octet-stream";
constexpr std::string_view kFilesPrefix = "/qd/files/";
constexpr std::string_view kUpdatePath = "/qd/main.asp";
// Counted without the closing CR LF. Handle() leaves a longer line out of the list rather than
// cutting it.
constexpr size_t kMaxListLine = 255;

}  // namespace

// Size, time and inode stand in for the contents: when two records are equal, Build() reuses the
// digest without reading the file. StatOf() does not set rel, so its caller must.
struct ReleaseFileStat {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t inode = 0;
  bool operator==(const ReleaseFileStat&) const = default;
};

namespace {

// lstat does not follow links, so a link, a folder or a missing file gives false and leaves out
// untouched. The time becomes one number: 2 seconds and 5 nanoseconds give 2000000005.
bool StatOf(const std::string& path, ReleaseFileStat& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.inode = st.st_ino;
  return true;
}

// A name the list can carry: no white space or control bytes (the list splits
// at white space) and no backslash (clients read it as a folder separator).
bool ListableName(std::string_view rel) {
  // Compared as unsigned, since a byte such as 0xB0 is negative in a signed char and would pass
  // for a control byte.
  for (const char c : rel) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '\\') return false;
  }
  return !rel.empty();
}

// Regular files below the folder, by relative path, never through links.
std::vector<ReleaseFileStat> Walk(const std::string& folder) {
  std::vector<ReleaseFileStat> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    ReleaseFileStat file;
    if (!StatOf(it->path().string(), file)) continue;
    file.rel = fs::relative(it->path(), folder, ec).generic_string();
    // Only the template at the top is skipped; a sub/main.htm is listed like other files.
    if (ec || file.rel == CReleaseService::kTemplateName) continue;
    out.push_back(std::move(file));
  }
  // Directory iteration has no fixed order. Without the sort, unchanged files could give a
  // different fingerprint and cause a needless rebuild.
  std::sort(out.begin(), out.end(), [](const ReleaseFileStat& a, const ReleaseFileStat& b) { return a.rel < b.rel; });
  return out;
}

// Current() rebuilds only when this text changes, so whatever should cause a rebuild has to be
// part of it. File contents are not read here.
std::string Fingerprint(const std::vector<ReleaseFileStat>& files, const ReleaseFileStat& templ) {
  std::string out = templ.rel + ":" + std::to_string(templ.size) + ":" + std::to_string(templ.mtimeNs) + ":" +
                    std::to_string(templ.inode) + "\n";
  for (const ReleaseFileStat& f : files) {
    out += f.rel + ":" + std::to_string(f.size) + ":" + std::to_string(f.mtimeNs) + ":" + std::to_string(f.inode) + "\n";
  }
  return out;
}

// Slashes stay as they are, so the address keeps its folders. Other bytes outside the plain set
// become three: 0xB0 gives "%B0", from hex[11] and hex[0].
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
  // If the file shrank after its size was taken, only the bytes really read are kept, not the zero
  // bytes that resize() put behind them.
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
  // Asks for a gain of more than a tenth: a full MiB of 1048576 bytes has to pack into fewer than
  // 943718.
  return packed < head.size() * 9 / 10;
}

// The file as the one entry of an archive, named by its base name; deflated
// unless that gains little (then stored, which costs neither side time).
bool WriteArchive(const std::string& source, const std::string& entryName, const std::string& archive) {
  // Written under another name and renamed at the end, because Build() takes an archive that
  // exists for a complete one.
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
  // The negative window size asks for raw deflate without a zlib header, as zip entries hold it.
  // The last argument switches to zip64 once the size no longer fits the 32-bit field.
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
  // The loop also ends on a read error; only end of file shows that the whole source went in.
  ok = ok && in.eof();
  // The close calls stand before "&& ok" so that they run after a failure too and the handle is
  // released.
  ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (ok && ::rename(temp.c_str(), archive.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

ReleaseReply NotFound() { return {404, "text/plain; charset=utf-8", "没有这个文件。\n"}; }

bool HasUpdateFlag(std::string_view query) {
  // Compares whole parameters: "a=1&flag=u" first tests "a=1", drops four bytes and then matches,
  // while "flag=up" does not match.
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

// Not changed after Build() returns it, so requests read it without the lock. Their shared_ptr
// keeps it alive when a newer one takes its place.
struct CReleaseService::Snapshot {
  struct Entry {
    ReleaseFileStat stat;
    std::string md5;
    std::string archive;  // empty when offered as it is
  };
  std::string fingerprint;
  std::string templ;  // the configuration template's bytes
  // std::less<> lets Handle() look up a string_view without building a string. The map's order is
  // also the order of the list.
  std::map<std::string, Entry, std::less<>> files;
};

CReleaseService::CReleaseService(std::string releaseFolder, std::string cacheFolder, const std::string& signKeyFile)
    : folder_(std::move(releaseFolder)), cache_(std::move(cacheFolder)) {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) throw std::runtime_error("release folder " + folder_ + " is not a folder");
  fs::create_directories(cache_, ec);
  if (!fs::is_directory(cache_, ec)) throw std::runtime_error("cannot create " + cache_);
  if (!signKeyFile.empty()) {
    std::string text;
    if (!ReadFile(signKeyFile, text)) throw std::runtime_error("cannot read the signing key " + signKeyFile);
    const auto seed = ParseHex32(text);
    if (!seed) throw std::runtime_error("the signing key file must hold 64 hex digits (an Ed25519 seed)");
    keys_ = std::make_unique<Keys>();
    keys_->secret = KeyFromSeed(*seed, keys_->publicKey);
  }
  // The first scan runs here so that snapshot_ is set before any request; Handle() uses it without
  // a null check.
  Current();
}

// Defined here, where Keys is complete, as the unique_ptr in the header needs for deleting it.
CReleaseService::~CReleaseService() = default;

bool CReleaseService::IsReleasePath(std::string_view path) {
  return path == kUpdatePath || path.starts_with(kFilesPrefix);
}

std::string CReleaseService::PublicKeyHex() const {
  return keys_ ? ToHex(keys_->publicKey.data(), keys_->publicKey.size()) : std::string();
}

size_t CReleaseService::FileCount() { return Current()->files.size(); }

std::shared_ptr<const CReleaseService::Snapshot> CReleaseService::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock is held through the walk and the build, so two requests never build at the same time
  // or work on the cache folder together.
  std::vector<ReleaseFileStat> files = Walk(folder_);
  ReleaseFileStat templ;
  templ.rel = std::string(kTemplateName);
  // The result is not needed: a missing template keeps zeros, so its later appearance changes the
  // fingerprint.
  StatOf(folder_ + "/" + templ.rel, templ);
  std::string fingerprint = Fingerprint(files, templ);
  if (!snapshot_ || snapshot_->fingerprint != fingerprint) {
    snapshot_ = Build(std::move(fingerprint), std::move(files), snapshot_);
  }
  return snapshot_;
}

std::shared_ptr<const CReleaseService::Snapshot> CReleaseService::Build(
    std::string fingerprint, std::vector<ReleaseFileStat> files, const std::shared_ptr<const Snapshot>& previous) {
  auto next = std::make_shared<Snapshot>();
  next->fingerprint = std::move(fingerprint);
  ReadFile(folder_ + "/" + std::string(kTemplateName), next->templ);
  for (ReleaseFileStat& file : files) {
    if (!ListableName(file.rel)) {
      std::fprintf(stderr, "qdserver: release file with a space, control byte or backslash left out: %s\n",
                   file.rel.c_str());
      continue;
    }
    Snapshot::Entry entry;
    entry.stat = file;
    const Snapshot::Entry* old = nullptr;
    if (previous) {
      const auto found = previous->files.find(file.rel);
      if (found != previous->files.end()) old = &found->second;
    }
    if (old && old->stat == file) {
      // An equal record spares reading the file again; a file that cannot be digested is not
      // listed.
      entry.md5 = old->md5;
    } else if (DigestFile(folder_ + "/" + file.rel, entry.md5) != 0) {
      continue;
    }
    // A file of exactly 1048576 bytes is still offered as it is; one byte more and it is zipped.
    if (file.size > kZipAbove) {
      // Named by content, so an unchanged file keeps its archive across rebuilds.
      entry.archive = cache_ + "/" + entry.md5 + ".zip";
      const std::string base = file.rel.substr(file.rel.rfind('/') + 1);
      // Without an archive the entry stays listed, and the empty name makes Handle() offer the
      // plain file instead.
      if (!fs::exists(entry.archive) && !WriteArchive(folder_ + "/" + file.rel, base, entry.archive)) {
        std::fprintf(stderr, "qdserver: cannot write the archive of %s\n", file.rel.c_str());
        entry.archive.clear();
      }
    }
    next->files.emplace(file.rel, std::move(entry));
  }
  // Archives of files that are gone or changed.
  std::error_code ec;
  for (fs::directory_iterator it(cache_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool used = std::any_of(next->files.begin(), next->files.end(), [&](const auto& f) {
      return !f.second.archive.empty() && f.second.archive == cache_ + "/" + name;
    });
    // Whatever is not the archive of a listed file goes, so ".part" leftovers of an interrupted
    // run disappear too.
    if (!used) fs::remove(it->path(), ec);
  }
  return next;
}

ReleaseReply CReleaseService::Handle(std::string_view path, std::string_view query, std::string_view site) {
  if (path == kUpdatePath) {
    if (!HasUpdateFlag(query)) return NotFound();
    const std::shared_ptr<const Snapshot> snapshot = Current();
    std::string body;
    // Copies up to each mark, then the address, and goes on 6 bytes later, the length of "{SITE}".
    // With "a{SITE}b" it copies "a", adds the address and resumes at 7.
    for (size_t at = 0;;) {
      const size_t mark = snapshot->templ.find("{SITE}", at);
      body.append(snapshot->templ, at, mark == std::string::npos ? std::string::npos : mark - at);
      if (mark == std::string::npos) break;
      body.append(site);
      at = mark + 6;
    }
    if (!body.empty() && body.back() != '\n') body += "\r\n";
    body += "[FILE_LIST_BEGIN]\r\n";
    for (const auto& [rel, entry] : snapshot->files) {
      // Only the address gets ".zip"; the digest and the path in the line remain those of the
      // unpacked file.
      const std::string url = std::string(site) + std::string(kFilesPrefix) + PercentEncode(rel) +
                              (entry.archive.empty() ? "" : ".zip");
      const std::string line = entry.md5 + " " + rel + " " + url;
      if (line.size() > kMaxListLine) {
        std::fprintf(stderr, "qdserver: list line of %s over %zu bytes left out\n", rel.c_str(), kMaxListLine);
        continue;
      }
      body += line + "\r\n";
    }
    body += "[FILE_LIST_END]\r\n[HTML_END]\r\n";
    // Signed last, since the signature has to cover the finished body; changes to the text belong
    // above this line.
    if (keys_) body = SignReply(body, keys_->secret);
    return {200, kListType, std::move(body)};
  }

  if (!path.starts_with(kFilesPrefix)) return NotFound();
  const std::string_view rel = path.substr(kFilesPrefix.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<const Snapshot> snapshot;
    if (attempt == 0) {
      // The lock covers only the copy of the pointer; the file is read after it is released.
      std::lock_guard<std::mutex> lock(mutex_);
      snapshot = snapshot_;
    } else {
      snapshot = Current();
    }
    std::string source;
    const Snapshot::Entry* entry = nullptr;
    if (const auto file = snapshot->files.find(rel); file != snapshot->files.end()) {
      entry = &file->second;
      source = folder_ + "/" + file->first;
    } else if (rel.ends_with(".zip")) {
      // Cuts the four bytes of ".zip", so "big.pak.zip" finds "big.pak", but only if that entry
      // has an archive.
      const auto zipped = snapshot->files.find(rel.substr(0, rel.size() - 4));
      if (zipped != snapshot->files.end() && !zipped->second.archive.empty()) {
        entry = &zipped->second;
        source = zipped->second.archive;
      }
    }
    if (!entry) return NotFound();
    // Only what the list announced: a file changed since is rescanned first.
    ReleaseFileStat now;
    // Checks the file in the release folder even when its archive is sent. Compared field by field
    // because now has no rel. A mismatch or a failed read leads to the second attempt with a fresh
    // scan, and then to 404.
    if (StatOf(folder_ + "/" + entry->stat.rel, now) && now.size == entry->stat.size &&
        now.mtimeNs == entry->stat.mtimeNs && now.inode == entry->stat.inode) {
      ReleaseReply reply{200, kFileType, {}};
      if (ReadFile(source, reply.body)) return reply;
    }
  }
  return NotFound();
}

}  // namespace domivex::server
