#include "launcher/UpdateFlow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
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
// How long a reason for refusing the reply stays in the status line.
constexpr int kReasonMilliseconds = 2000;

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
  const std::string slashes = ToSlashes(std::string(listed));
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

UpdateReport UpdateFiles(const std::string& folder, const std::string& site, CLauncherHost& host) {
  UpdateReport report;
  MakeFolders(folder + "data/");
  CHttpDownloader downloader;
  std::string reply;
  downloader.DownloadText(SiteRequest(site), reply);

  // The site's rule for a reply worth storing: "[HTML_END]" after its start.
  const size_t end = reply.find("[HTML_END]");
  if (reply.empty() || end == std::string::npos || end == 0) return report;

  bool keyConfigured = false;
  const std::optional<PublicKey> key = UpdatePublicKey(keyConfigured);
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
    if (!report.refused.empty()) {
      // As if the site were unreachable: nothing stored, nothing installed.
      host.ShowStatus(report.refused);
      host.Pause(kReasonMilliseconds);
      return report;
    }
  }

  const std::string config = folder + "data/main.htm";
  if (WriteFileReplace(config, reply) != 0) return report;
  report.stored = true;
  reply.clear();

  CListReader reader;
  if (reader.LoadWhole(config) != 0 || reader.SkipToTag("[FILE_LIST_BEGIN]") != 0) return report;
  const std::string temp = folder + "data/data_tmp.dat";
  std::string line;
  while (reader.NextDataLine(line) == 0 && line != "[FILE_LIST_END]") {
    ListLine entry;
    if (!ParseListLine(line, entry)) continue;
    const std::string path = SafeListPath(entry.path);
    if (path.empty()) continue;
    const std::string target = folder + path;
    std::string local;
    DigestFile(target, local);
    if (local == entry.digest) continue;

    MakeFolders(target);
    host.ShowStatus(launchertext::UpdatingPrefix() + entry.path + " ....");
    if (downloader.DownloadToPath(entry.url, temp, host.StatusDisplay(), host.ProgressDisplay()) == 0) {
      std::string candidate;
      std::string unzipFolder;
      if (entry.url.find(".zip") != std::string::npos || entry.url.find("quorvane1") != std::string::npos) {
        // The archive is unpacked in a folder of its own, so that whatever its
        // entry is called it cannot land on one of our files.
        std::string pattern = folder + "data/.unzip_XXXXXX";
        if (::mkdtemp(pattern.data())) {
          unzipFolder = pattern;
          const std::string archive = unzipFolder + "/data_tmp.dat";
          std::string extracted;
          if (::rename(temp.c_str(), archive.c_str()) == 0 && ExtractFirstEntry(archive, extracted) == 0) {
            candidate = extracted;
          }
        }
      } else {
        candidate = temp;
      }
      if (!candidate.empty()) {
        std::string got;
        DigestFile(candidate, got);
        if (got == entry.digest && InstallFile(candidate, target, IsProgramPath(path)) == 0) {
          report.installed.push_back(entry.path);
        }
        ::unlink(candidate.c_str());
      }
      if (!unzipFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(unzipFolder, ignored);
      }
    }
    ::unlink(temp.c_str());
  }
  return report;
}

void StartMainProgram(const std::string& folder, CLauncherHost& host) {
  const std::string path = folder + "qdmain";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    host.StartProgram(path, {"run"}, folder);
  } else {
    host.ShowWarning(launchertext::ProgramMissing() + settings::VendorSite());
  }
  host.CloseWindow();
}

void RunLauncher(CLauncherHost& host) {
  const std::string folder = GetProgramFolder();
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    // Every path below is built from the folder, so the update still finds its files.
  }
  host.ShowStatus(launchertext::Checking());
  UpdateFiles(folder, settings::VendorSite(), host);
  host.ShowStatus(launchertext::Finished());
  StartMainProgram(folder, host);
}

}  // namespace domivex
