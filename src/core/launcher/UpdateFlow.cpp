#include "launcher/UpdateFlow.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/HttpDownloader.h"
#include "common/Md5.h"
#include "common/Settings.h"
#include "common/ZipExtract.h"
#include "launcher/LauncherTexts.h"
#include "launcher/ListReader.h"
#include "launcher/UpdateSignature.h"

namespace domivex {

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxDigest = 119;
constexpr size_t kMaxPath = 511;
constexpr size_t kMaxUrl = 255;

using Clock = std::chrono::steady_clock;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Copies into a fresh file beside the target and renames it over the target,
// for a candidate on another file system.
int CopyInto(const std::string& candidate, const std::string& target, int oldMode, bool program) {
  const int in = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  std::string temp = target + ".qdnew.XXXXXX";
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return 1;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buffer.data(), static_cast<size_t>(n));
  }
  ::close(in);
  int mode = oldMode;
  if (mode < 0) {
    // mkostemp makes 0600 files; a new installed file gets the usual 0666 less umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode = 0666 & ~static_cast<int>(mask);
  }
  if (program) mode |= (mode & 0444) >> 2;
  ok = ok && ::fchmod(out, static_cast<mode_t>(mode)) == 0;
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return 0;
  ::unlink(temp.c_str());
  return 1;
}

std::string SiteRequest(const std::string& site) {
  std::string base = site;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(settings::UpdateRequestPath);
}

bool IsZipped(const std::string& url) {
  return url.find(".zip") != std::string::npos || url.find("quorvane1") != std::string::npos;
}

// Creates the folders of a path made by SafeListPath below `folder`. Only "/"
// separates: a 0x5C byte there is part of a GBK character.
void MakeParentFolders(const std::string& folder, const std::string& safePath) {
  for (size_t slash = safePath.find('/'); slash != std::string::npos; slash = safePath.find('/', slash + 1)) {
    ::mkdir((folder + safePath.substr(0, slash)).c_str(), 0777);
  }
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Makes the renames in a folder durable.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool SizeOf(const std::string& path, std::uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Folders an interrupted update left in data/ (unpacking and staging).
void SweepLeftovers(const std::string& dataFolder) {
  DIR* dir = ::opendir(dataFolder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(".unzip_") || name.starts_with(".stage_")) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    std::error_code ignored;
    std::filesystem::remove_all(dataFolder + name, ignored);
  }
}

// One update per program folder at a time: the lock ends with the process,
// however it ends, so what a holder of it did not finish is swept by the next.
class CUpdateLock {
 public:
  explicit CUpdateLock(const std::string& dataFolder)
      : fd_(::open((dataFolder + ".qd_lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~CUpdateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CUpdateLock(const CUpdateLock&) = delete;
  CUpdateLock& operator=(const CUpdateLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A list line as the update reads it, with what the signature says of it.
struct Entry {
  ListLine line;
  std::string path;  // SafeListPath, empty when it must not be installed
  std::optional<SignedFile> signedFile;
};

// The file list of a reply: lines from "[FILE_LIST_BEGIN]" (any case, anything
// after it) to "[FILE_LIST_END]" or the end, "//" lines skipped except that a
// "// qd-file" line belongs to the list line right after it.
std::vector<Entry> ReadList(const std::string& reply) {
  std::vector<Entry> entries;
  CListReader reader;
  reader.SetText(reply);
  if (reader.SkipToTag("[FILE_LIST_BEGIN]") != 0) return entries;
  std::string line;
  std::optional<SignedFile> pending;
  while (reader.NextLine(line) == 0) {
    if (line.starts_with("//")) {
      SignedFile file;
      if (ParseFileLine(line, file)) pending = std::move(file);
      continue;
    }
    if (line == "[FILE_LIST_END]") break;
    Entry entry;
    if (ParseListLine(line, entry.line)) {
      entry.path = SafeListPath(entry.line.path);
      entry.signedFile = std::move(pending);
      entries.push_back(std::move(entry));
    }
    pending.reset();
  }
  return entries;
}

std::string FailureText(const std::string& listed, const std::string& why, bool whole) {
  return launchertext::FileFailedPrefix() + listed + " (" + why + ")" + (whole ? launchertext::ReleaseNotInstalled() : "");
}

// Shows and records a notice.
void Notice(UpdateReport& report, CLauncherHost& host, const std::string& text) {
  report.notices.push_back(text);
  host.ShowNotice(text);
}

// A file fetched (and unpacked) into `work`, ready to be checked; empty with
// the reason set when that failed.
std::string Fetch(CHttpDownloader& downloader, const Entry& entry, const std::string& work, std::uint64_t downloadLimit,
                  std::uint64_t fileLimit, CLauncherHost& host, std::string& why) {
  const std::string download = work + "/data_tmp.dat";
  downloader.SetFileLimit(downloadLimit);
  const int result = downloader.DownloadToPath(entry.line.url, download, host.StatusDisplay(), host.ProgressDisplay());
  if (downloader.FileOverLimit()) {
    why = launchertext::TooLarge();
    return {};
  }
  if (result != 0) {
    why = launchertext::DownloadFailed();
    return {};
  }
  if (!IsZipped(entry.line.url)) return download;
  // Unpacked in a folder of its own, so that whatever the entry is called it
  // cannot land on one of our files.
  std::string unpackFolder = work + "/.unzip_XXXXXX";
  if (!::mkdtemp(unpackFolder.data())) {
    why = launchertext::UnpackFailed();
    return {};
  }
  const std::string archive = unpackFolder + "/data_tmp.dat";
  std::string extracted;
  if (::rename(download.c_str(), archive.c_str()) != 0) {
    why = launchertext::UnpackFailed();
    return {};
  }
  const int unpacked = ExtractFirstEntry(archive, extracted, fileLimit);
  ::unlink(archive.c_str());
  std::uint64_t size = 0;
  if (unpacked != 0) {
    why = (!extracted.empty() && SizeOf(extracted, size) && size >= fileLimit) ? launchertext::TooLarge()
                                                                              : launchertext::UnpackFailed();
    return {};
  }
  return extracted;
}

}  // namespace

bool ParseListLine(std::string_view line, ListLine& out) {
  if (line.size() > kMaxLine) return false;
  std::string* fields[3] = {&out.digest, &out.path, &out.url};
  const size_t limits[3] = {kMaxDigest, kMaxPath, kMaxUrl};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsSpace(line[at])) ++at;
    if (at == start || at - start > limits[i]) return false;
    fields[i]->assign(line.substr(start, at - start));
  }
  return true;
}

std::string SafeListPath(std::string_view listed) {
  // Backslashes separate folders, except as the second byte of a GBK character.
  std::string slashes(listed);
  for (size_t i = 0; i < slashes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(slashes[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < slashes.size()) {
      ++i;
    } else if (c == '\\') {
      slashes[i] = '/';
    }
  }
  if (slashes.empty() || slashes.front() == '/' || slashes.back() == '/') return {};
  std::string out;
  size_t start = 0;
  while (start <= slashes.size()) {
    size_t end = slashes.find('/', start);
    if (end == std::string::npos) end = slashes.size();
    const std::string_view part(slashes.data() + start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  // The launcher's own files: what it writes there must not be a listed file.
  if (out == kReleaseNumberFile || out == "data/data_tmp.dat" || out == "data/.qd_lock" || out == "data/qd_journal") {
    return {};
  }
  return out;
}

bool IsProgramPath(std::string_view safePath) {
  return safePath == "qd" || safePath == "qdmain" || safePath == "data/qd";
}

std::string GetProgramFolder() { return GetAppFolder(); }

int MakeFolders(const std::string& path) { return CreateFolderPath(path); }

int InstallFile(const std::string& candidate, const std::string& target, bool program) {
  struct stat old {};
  const int oldMode = (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ? old.st_mode & 07777 : -1;
  struct stat mine {};
  if (::stat(candidate.c_str(), &mine) != 0 || !S_ISREG(mine.st_mode)) return 1;
  int mode = oldMode >= 0 ? oldMode : static_cast<int>(mine.st_mode & 07777);
  if (program) mode |= (mode & 0444) >> 2;
  // On disk before it takes the target's name, so a crash leaves the old file
  // or the whole new one.
  const int fd = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) return 1;
  if (::rename(candidate.c_str(), target.c_str()) == 0) return 0;
  if (errno != EXDEV) return 1;
  return CopyInto(candidate, target, oldMode, program);
}

namespace {

// The lines of data/qd_release: the number, then the digest of its signed file list.
std::vector<std::string> ReleaseFileLines(const std::string& folder) {
  std::string text;
  std::vector<std::string> lines;
  if (ReadWholeFile(folder + std::string(kReleaseNumberFile), text) != ReadResult::Ok) return lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::uint64_t InstalledRelease(const std::string& folder) {
  const std::vector<std::string> lines = ReleaseFileLines(folder);
  if (lines.empty()) return 0;
  const std::string& text = lines.front();
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return (ec == std::errc() && end == text.data() + text.size()) ? number : 0;
}

std::string InstalledReleaseList(const std::string& folder) {
  const std::vector<std::string> lines = ReleaseFileLines(folder);
  if (lines.size() < 2 || lines[1].size() != 64 ||
      lines[1].find_first_not_of("0123456789abcdef") != std::string::npos) {
    return {};
  }
  return lines[1];
}

std::string SignedListDigest(std::string_view reply) {
  std::vector<std::string> lines;
  for (const Entry& entry : ReadList(std::string(reply))) {
    if (entry.path.empty() || !entry.signedFile) continue;
    lines.push_back(entry.path + "\t" + entry.signedFile->sha256 + "\t" + std::to_string(entry.signedFile->size) + "\n");
  }
  std::sort(lines.begin(), lines.end());
  CSha256 digest;
  for (const std::string& line : lines) digest.Update(line.data(), line.size());
  return digest.FinalHex();
}

namespace {

// An unsigned reply, taken as it comes: each changed file is installed once its MD5
// matches, whatever happens to the others.
void InstallEach(const std::string& folder, const std::vector<Entry>& entries, CHttpDownloader& downloader,
                 const UpdateLimits& limits, Clock::time_point deadline, CLauncherHost& host, UpdateReport& report) {
  const std::string work = folder + "data";
  for (const Entry& entry : entries) {
    if (entry.path.empty()) continue;
    const std::string target = folder + entry.path;
    std::string local;
    DigestFile(target, local);
    if (local == entry.line.digest) continue;
    if (Clock::now() >= deadline) {
      Notice(report, host, launchertext::TimedOut());
      return;
    }
    MakeParentFolders(folder, entry.path);
    host.ShowStatus(launchertext::UpdatingPrefix() + entry.line.path + " ....");
    std::string why;
    const std::string candidate = Fetch(downloader, entry, work, limits.unsignedFileBytes, limits.unsignedFileBytes,
                                        host, why);
    bool installed = false;
    if (!candidate.empty()) {
      std::string got;
      DigestFile(candidate, got);
      if (got != entry.line.digest) {
        why = launchertext::DigestMismatch();
      } else if (InstallFile(candidate, target, IsProgramPath(entry.path)) != 0) {
        why = launchertext::InstallFailed();
      } else {
        installed = true;
        report.installed.push_back(entry.line.path);
        SyncFolder(ParentOf(target));
      }
    }
    ::unlink((work + "/data_tmp.dat").c_str());
    SweepLeftovers(work + "/");
    if (!installed) {
      report.failed.push_back(entry.line.path);
      if (Clock::now() >= deadline) {
        Notice(report, host, launchertext::TimedOut());
        return;
      }
      Notice(report, host, FailureText(entry.line.path, why, false));
    }
  }
}

// The install journal, data/qd_journal: once every file of a signed release
// is staged and on disk, the journal names each staged file with its target
// (the configuration and the release record last) and is made durable; only
// then are files moved into place. A launcher or main program that finds a
// journal at its start completes the install (an interrupted one never
// leaves two releases side by side), and undoes it from the backups kept
// beside the staged files when it cannot be completed.
struct JournalEntry {
  std::string name;    // in the stage folder
  std::string target;  // below the program folder
  bool existed = false;
};
struct Journal {
  std::string stage;  // below data/
  std::vector<JournalEntry> entries;
};

constexpr std::string_view kJournalFile = "data/qd_journal";
constexpr std::string_view kJournalHead = "qd-journal 1";

std::string JournalText(const Journal& journal) {
  std::string text = std::string(kJournalHead) + "\n" + "stage\t" + journal.stage + "\n";
  for (const JournalEntry& e : journal.entries) {
    text += "file\t" + e.name + "\t" + (e.existed ? "1" : "0") + "\t" + e.target + "\n";
  }
  return text + "end\n";
}

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Nothing that leaves the program folder or its stage is taken from a journal.
std::optional<Journal> ParseJournal(const std::string& text) {
  Journal journal;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 3 || lines.front() != kJournalHead || lines.back() != "end") return std::nullopt;
  if (!lines[1].starts_with("stage\t")) return std::nullopt;
  journal.stage = lines[1].substr(6);
  if (!journal.stage.starts_with(".stage_") || !PlainName(journal.stage)) return std::nullopt;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos || line.substr(0, a) != "file") return std::nullopt;
    JournalEntry e;
    e.name = line.substr(a + 1, b - a - 1);
    const std::string existed = line.substr(b + 1, c - b - 1);
    e.target = line.substr(c + 1);
    e.existed = existed == "1";
    const bool ownFile = e.target == "data/main.htm" || e.target == kReleaseNumberFile;
    if (!PlainName(e.name) || (existed != "0" && existed != "1") || (!ownFile && SafeListPath(e.target) != e.target)) {
      return std::nullopt;
    }
    journal.entries.push_back(std::move(e));
  }
  return journal;
}

std::string BackupName(const JournalEntry& e) { return e.name + ".old"; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves every staged file still in the stage onto its target, keeping the
// file it replaces as a backup first. Can be run again after an interruption.
// The index of the entry that could not be installed, or -1.
int ApplyJournal(const std::string& folder, const Journal& journal) {
  const std::string stage = folder + "data/" + journal.stage + "/";
  std::set<std::string> touched;
  for (size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& e = journal.entries[i];
    const std::string staged = stage + e.name;
    const std::string target = folder + e.target;
    if (!Exists(staged)) continue;  // moved before an interruption
    if (e.existed && !Exists(stage + BackupName(e))) {
      // A second name for the old file: the undo costs no copy.
      ::link(target.c_str(), (stage + BackupName(e)).c_str());
    }
    MakeParentFolders(folder, e.target);
    if (InstallFile(staged, target, IsProgramPath(e.target)) != 0) return static_cast<int>(i);
    touched.insert(ParentOf(target));
  }
  for (const std::string& parent : touched) SyncFolder(parent);
  return -1;
}

// Puts back what ApplyJournal moved, from the backups.
void UndoJournal(const std::string& folder, const Journal& journal) {
  const std::string stage = folder + "data/" + journal.stage + "/";
  std::set<std::string> touched;
  for (auto e = journal.entries.rbegin(); e != journal.entries.rend(); ++e) {
    const std::string target = folder + e->target;
    const std::string backup = stage + BackupName(*e);
    if (Exists(backup)) {
      ::rename(backup.c_str(), target.c_str());
    } else if (!e->existed && !Exists(stage + e->name)) {
      ::unlink(target.c_str());
    }
    touched.insert(ParentOf(target));
  }
  for (const std::string& parent : touched) SyncFolder(parent);
}

void DropJournal(const std::string& folder, const std::string& stage) {
  ::unlink((folder + std::string(kJournalFile)).c_str());
  SyncFolder(folder + "data/");
  std::error_code ignored;
  if (!stage.empty()) std::filesystem::remove_all(folder + "data/" + stage, ignored);
}

// With the update lock held: completes (or, failing that, undoes) an install
// that a journal shows was interrupted.
InterruptedInstall FinishJournal(const std::string& folder) {
  std::string text;
  if (ReadWholeFile(folder + std::string(kJournalFile), text) != ReadResult::Ok) return InterruptedInstall::None;
  const std::optional<Journal> journal = ParseJournal(text);
  if (!journal) {
    // Written whole or not at all (a rename), so this is damage, not an interruption.
    DropJournal(folder, {});
    return InterruptedInstall::None;
  }
  InterruptedInstall outcome = InterruptedInstall::Completed;
  if (ApplyJournal(folder, *journal) >= 0) {
    UndoJournal(folder, *journal);
    outcome = InterruptedInstall::Undone;
  }
  DropJournal(folder, journal->stage);
  return outcome;
}

// Makes a staged file durable before the journal can name it.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace {

// Whether an update left anything in data/: a journal, a stage, an unpacking folder, a download.
bool UpdateLeftSomething(const std::string& data) {
  DIR* dir = ::opendir(data.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(".stage_") || name.starts_with(".unzip_") || name == "qd_journal" || name == "data_tmp.dat") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

InterruptedInstall CompleteInterruptedInstall(const std::string& folder) {
  const std::string data = folder + "data/";
  if (!UpdateLeftSomething(data)) return InterruptedInstall::None;
  const CUpdateLock lock(data);
  // A launcher is at work on this folder: it finishes the journal itself.
  if (!lock.Held()) return InterruptedInstall::None;
  const InterruptedInstall outcome = FinishJournal(folder);
  SweepLeftovers(data);
  ::unlink((data + "data_tmp.dat").c_str());
  return outcome;
}

namespace {

// A signed release: every changed file is fetched and checked against its
// signed SHA-256 and size into a staging folder first; only when all of them
// are good are they moved into place. False with a notice otherwise.
bool InstallWhole(const std::string& folder, const std::vector<Entry>& entries, CHttpDownloader& downloader,
                  Clock::time_point deadline, CLauncherHost& host, UpdateReport& report, const std::string& reply,
                  const std::string& record) {
  std::string stage = folder + "data/.stage_XXXXXX";
  if (!::mkdtemp(stage.data())) {
    report.failed.push_back("data/");
    Notice(report, host, FailureText("data/", launchertext::InstallFailed(), true));
    return false;
  }
  struct Staged {
    const Entry* entry;
    std::string file;
  };
  std::vector<Staged> staged;
  auto fail = [&](const Entry& entry, const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove_all(stage, ignored);
    report.failed.push_back(entry.line.path);
    // A transfer cut by the deadline fails on its size or digest; the deadline is the cause.
    Notice(report, host, Clock::now() >= deadline ? launchertext::TimedOut() : FailureText(entry.line.path, why, true));
    return false;
  };
  for (const Entry& entry : entries) {
    if (entry.path.empty()) continue;
    const SignedFile& expected = *entry.signedFile;
    const std::string target = folder + entry.path;
    // Current only with the signed SHA-256: MD5 and size can be matched by other bytes.
    std::uint64_t localSize = 0;
    std::string local;
    if (SizeOf(target, localSize) && localSize == expected.size && FileDigests(target, local, nullptr, localSize) &&
        localSize == expected.size && local == expected.sha256) {
      continue;
    }
    if (Clock::now() >= deadline) {
      std::error_code ignored;
      std::filesystem::remove_all(stage, ignored);
      Notice(report, host, launchertext::TimedOut());
      return false;
    }
    host.ShowStatus(launchertext::UpdatingPrefix() + entry.line.path + " ....");
    std::string candidate;
    if (IsZipped(entry.line.url)) {
      // The archive is checked against its own signed digest before anything unpacks it.
      downloader.SetFileLimit(expected.downloadSize);
      const std::string download = stage + "/data_tmp.dat";
      const int result =
          downloader.DownloadToPath(entry.line.url, download, host.StatusDisplay(), host.ProgressDisplay());
      if (downloader.FileOverLimit()) return fail(entry, launchertext::TooLarge());
      std::string sha;
      std::uint64_t size = 0;
      if (result != 0) return fail(entry, launchertext::DownloadFailed());
      if (!Sha256File(download, sha, size) || size != expected.downloadSize || sha != expected.downloadSha256) {
        return fail(entry, launchertext::DigestMismatch());
      }
      std::string unpackFolder = stage + "/.unzip_XXXXXX";
      if (!::mkdtemp(unpackFolder.data())) return fail(entry, launchertext::UnpackFailed());
      const std::string archive = unpackFolder + "/data_tmp.dat";
      if (::rename(download.c_str(), archive.c_str()) != 0) return fail(entry, launchertext::UnpackFailed());
      std::string extracted;
      const int unpacked = ExtractFirstEntry(archive, extracted, expected.size);
      ::unlink(archive.c_str());
      if (unpacked != 0) {
        std::uint64_t got = 0;
        const bool over = !extracted.empty() && SizeOf(extracted, got) && got >= expected.size;
        return fail(entry, over ? launchertext::TooLarge() : launchertext::UnpackFailed());
      }
      candidate = extracted;
    } else {
      std::string why;
      candidate = Fetch(downloader, entry, stage, expected.downloadSize, expected.size, host, why);
      if (candidate.empty()) return fail(entry, why);
    }
    std::string sha;
    std::uint64_t size = 0;
    std::string md5;
    if (!FileDigests(candidate, sha, &md5, size) || size != expected.size || sha != expected.sha256 ||
        md5 != entry.line.digest) {
      return fail(entry, launchertext::DigestMismatch());
    }
    const std::string kept = stage + "/" + std::to_string(staged.size());
    if (::rename(candidate.c_str(), kept.c_str()) != 0 || !SyncFile(kept)) {
      return fail(entry, launchertext::InstallFailed());
    }
    staged.push_back({&entry, kept});
  }

  // Everything is here and checked: the journal names what goes where, the
  // configuration and the release record last, and only then is anything moved.
  Journal journal;
  journal.stage = stage.substr(stage.rfind('/') + 1);
  for (const Staged& s : staged) {
    journal.entries.push_back({s.file.substr(s.file.rfind('/') + 1), s.entry->path, Exists(folder + s.entry->path)});
  }
  const std::pair<const char*, const std::string*> own[] = {{"main.htm", &reply}, {"qd_release", &record}};
  for (const auto& [name, bytes] : own) {
    const std::string target = std::string("data/") + name;
    if (WriteFileReplace(stage + "/" + name, *bytes) != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(stage, ignored);
      report.failed.push_back(target);
      Notice(report, host, FailureText(target, launchertext::InstallFailed(), true));
      return false;
    }
    journal.entries.push_back({name, target, Exists(folder + target)});
  }
  SyncFolder(stage);
  const std::string data = folder + "data/";
  if (WriteFileReplace(folder + std::string(kJournalFile), JournalText(journal)) != 0) {
    DropJournal(folder, journal.stage);
    report.failed.push_back(std::string(kJournalFile));
    Notice(report, host, FailureText(std::string(kJournalFile), launchertext::InstallFailed(), true));
    return false;
  }
  SyncFolder(data);
  const int failed = ApplyJournal(folder, journal);
  if (failed >= 0) {
    // The release as a whole or not at all: what was moved goes back.
    UndoJournal(folder, journal);
    DropJournal(folder, journal.stage);
    const std::string& listed =
        static_cast<size_t>(failed) < staged.size() ? staged[failed].entry->line.path : journal.entries[failed].target;
    report.failed.push_back(listed);
    Notice(report, host, FailureText(listed, launchertext::InstallFailed(), true));
    return false;
  }
  for (const Staged& s : staged) report.installed.push_back(s.entry->line.path);
  DropJournal(folder, journal.stage);
  return true;
}

}  // namespace

UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host) {
  return UpdateFiles(folder, site, host, UpdateLimits{});
}

UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host,
                         const UpdateLimits& limits) {
  UpdateReport report;
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  const std::string data = folder + "data/";
  MakeFolders(data);
  const CUpdateLock lock(data);
  // Another launcher is updating this folder; the main program starts as it is.
  if (!lock.Held()) return report;
  // An install that was interrupted is completed (or undone) before anything else.
  FinishJournal(folder);
  SweepLeftovers(data);
  ::unlink((data + "data_tmp.dat").c_str());

  CHttpDownloader downloader;
  downloader.SetTextLimit(limits.replyBytes);
  const Clock::time_point replyDeadline = std::min(deadline, Clock::now() + limits.replyDeadline);
  downloader.SetDeadline(replyDeadline);
  std::string reply;
  downloader.DownloadText(SiteRequest(site), reply);
  downloader.SetDeadline(deadline);
  if (downloader.TextOverLimit()) {
    Notice(report, host, launchertext::ReplyTooLarge());
    return report;
  }
  if (Clock::now() >= replyDeadline) {
    // What arrived may be cut anywhere.
    Notice(report, host, launchertext::TimedOut());
    return report;
  }

  // The site's rule for a reply worth storing: "[HTML_END]" after its start.
  const size_t end = reply.find("[HTML_END]");
  if (reply.empty() || end == std::string::npos || end == 0) return report;

  bool keyConfigured = false;
  const std::optional<PublicKey> key = UpdatePublicKey(keyConfigured);
  ReleaseStamp stamp;
  if (keyConfigured) {
    if (!key) {
      report.refused = launchertext::KeyInvalid();
    } else {
      switch (CheckReplySignature(reply, *key)) {
        case SignatureCheck::Valid:
          break;
        case SignatureCheck::Missing:
          report.refused = launchertext::SignatureMissing();
          break;
        case SignatureCheck::Invalid:
          report.refused = launchertext::SignatureInvalid();
          break;
      }
    }
    if (report.refused.empty()) {
      const std::uint64_t installed = InstalledRelease(folder);
      if (!ParseStamp(reply, stamp)) {
        report.refused = launchertext::StampMissing();
      } else if (stamp.expires <= static_cast<std::int64_t>(std::time(nullptr))) {
        report.refused = launchertext::Expired();
      } else if (stamp.expires > static_cast<std::int64_t>(std::time(nullptr)) + kLongestValiditySeconds) {
        report.refused = launchertext::ExpiresTooLate();
      } else if (stamp.release < installed) {
        report.refused = launchertext::RollbackPrefix() + std::to_string(stamp.release) + " < " + std::to_string(installed);
      } else if (stamp.release == installed) {
        // One number names one release: the same number with other files is
        // a reply from a server that numbers apart from ours, or a replay.
        std::string installedList = InstalledReleaseList(folder);
        std::string stored;
        ReleaseStamp storedStamp;
        if (installedList.empty() && ReadWholeFile(data + "main.htm", stored) == ReadResult::Ok &&
            CheckReplySignature(stored, *key) == SignatureCheck::Valid && ParseStamp(stored, storedStamp) &&
            storedStamp.release == installed) {
          installedList = SignedListDigest(stored);
        }
        if (!installedList.empty() && installedList != SignedListDigest(reply)) {
          report.refused = launchertext::SameReleasePrefix() + std::to_string(stamp.release);
        }
      }
    }
  }

  const std::vector<Entry> entries = keyConfigured && !report.refused.empty() ? std::vector<Entry>{} : ReadList(reply);
  if (keyConfigured && report.refused.empty()) {
    for (const Entry& entry : entries) {
      if (!entry.path.empty() && !entry.signedFile) report.refused = launchertext::StampMissing();
    }
  }
  if (!report.refused.empty()) {
    // As if the site were unreachable: nothing stored, nothing installed.
    Notice(report, host, report.refused);
    return report;
  }

  if (keyConfigured) {
    // The configuration and the release record go in with the files, last, through the journal.
    const std::string record = std::to_string(stamp.release) + "\n" + SignedListDigest(reply) + "\n";
    if (!InstallWhole(folder, entries, downloader, deadline, host, report, reply, record)) return report;
    report.stored = true;
    report.release = stamp.release;
    return report;
  }
  InstallEach(folder, entries, downloader, limits, deadline, host, report);
  // The configuration last, once the files it describes are in place.
  if (WriteFileReplace(data + "main.htm", reply) != 0) return report;
  SyncFolder(data);
  report.stored = true;
  return report;
}

void StartMainProgram(const std::string& folder, CLauncherHost& host, int holdMilliseconds) {
  const std::string path = folder + "qdmain";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    host.StartProgram(path, {"run"}, folder);
  } else {
    host.ShowWarning(launchertext::ProgramMissing() + settings::VendorSite());
  }
  if (holdMilliseconds > 0) host.Pause(holdMilliseconds);
  host.CloseWindow();
}

void RunLauncher(CLauncherHost& host) { RunLauncher(host, UpdateLimits{}); }

void RunLauncher(CLauncherHost& host, const UpdateLimits& limits) {
  const std::string folder = GetProgramFolder();
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    // Every path below is built from the folder, so the update still finds its files.
  }
  host.ShowStatus(launchertext::Checking());
  if (const char* reason = std::getenv(kNoUpdateReasonVariable); reason && *reason) {
    // The main program first, so that it is not held up by the box.
    CompleteInterruptedInstall(folder);
    const std::string text = launchertext::NotCheckedPrefix() + Gbk::FromUtf8(reason);
    host.ShowNotice(text);
    const std::string program = folder + "qdmain";
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      host.StartProgram(program, {"run"}, folder);
      host.ShowWarning(text);
    } else {
      host.ShowWarning(text + "\r\n" + launchertext::ProgramMissing() + settings::VendorSite());
    }
    host.CloseWindow();
    return;
  }
  bool keyConfigured = false;
  UpdatePublicKey(keyConfigured);
  if (!keyConfigured) host.ShowNotice(launchertext::NoKey());
  const UpdateReport report = UpdateFiles(folder, settings::VendorSite(), host, limits);
  host.ShowStatus(launchertext::Finished());
  StartMainProgram(folder, host, report.notices.empty() ? 0 : kNoticeHoldMilliseconds);
}

}  // namespace domivex
