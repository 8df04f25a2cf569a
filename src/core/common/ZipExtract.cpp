/*
 * Unpacks the first entry of a zip archive into the archive's own folder through minizip. The
 * entry's details are fetched twice, first for the length of its name and then for the name
 * itself, which must be a plain file name before an output file is created. Data then goes chunk
 * by chunk from minizip to the file descriptor. One flag gathers failures, so closing the file,
 * setting its time and closing the entry still happen after a read or write error.
 */
#include "common/ZipExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/FileUtil.h"

namespace domivex {

namespace {

constexpr int kReadChunk = 10240;

// Closes the archive on every return path, the early ones included; a failed open leaves a null
// handle, which is skipped.
struct ArchiveCloser {
  unzFile archive;
  ~ArchiveCloser() {
    if (archive) unzClose(archive);
  }
};

// The entry's DOS date and time, read as local time.
timespec EntryTime(const unz_file_info& info) {
  std::tm when{};
  // minizip gives the full year but already counts months from 0: 2024 becomes 124, and the month
  // goes over unchanged.
  when.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  when.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  when.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  when.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  when.tm_min = static_cast<int>(info.tmu_date.tm_min);
  when.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  // The stored time has no daylight-saving mark, so mktime works it out for that date.
  when.tm_isdst = -1;
  timespec result{};
  const std::time_t t = std::mktime(&when);
  if (t == static_cast<std::time_t>(-1)) {
    // A date mktime cannot convert leaves the file's modification time as it is.
    result.tv_nsec = UTIME_OMIT;
  } else {
    result.tv_sec = t;
  }
  return result;
}

}  // namespace

bool IsPlainEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0 || c == '/' || c == '\\') return false;
    // A lead byte's partner may be 0x5C without being a backslash.
    if (c >= 0x80) ++i;
  }
  return true;
}

int ExtractFirstEntry(const std::string& archivePath, std::string& extractedPath) {
  return ExtractFirstEntry(archivePath, extractedPath, UINT64_MAX);
}

int ExtractFirstEntry(const std::string& archivePath, std::string& extractedPath, std::uint64_t maxBytes) {
  ArchiveCloser archive{unzOpen64(archivePath.c_str())};
  if (!archive.archive || unzGoToFirstFile(archive.archive) != UNZ_OK) return 1;

  unz_file_info info{};
  if (unzGetCurrentFileInfo(archive.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return 1;
  std::vector<char> nameBuffer(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo(archive.archive, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size()),
                            nullptr, 0, nullptr, 0) != UNZ_OK) {
    return 1;
  }
  // Takes the stored length rather than stopping at the first zero byte, so a zero inside the name
  // reaches the check and is refused.
  const std::string name(nameBuffer.data(), info.size_filename);
  if (!IsPlainEntryName(name)) return 1;

  const size_t slash = archivePath.rfind('/');
  const std::string output = (slash == std::string::npos ? std::string() : archivePath.substr(0, slash + 1)) + name;
  // Never through a link that someone left under that name.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  extractedPath = output;

  bool ok = info.compression_method == 0 || info.compression_method == Z_DEFLATED;
  ok = ok && unzOpenCurrentFile(archive.archive) == UNZ_OK;
  // Remembered apart from ok, which may turn false later while the entry still has to be closed.
  const bool opened = ok;
  if (ok) {
    std::vector<char> buffer(kReadChunk);
    std::uint64_t written = 0;
    while (true) {
      int n = unzReadCurrentFile(archive.archive, buffer.data(), kReadChunk);
      // With maxBytes 15000, the first chunk of 10240 fits; a second full one would pass the
      // limit, so 4760 bytes are written and the result is a failure. An entry of exactly maxBytes
      // succeeds.
      if (n > 0 && written + static_cast<std::uint64_t>(n) > maxBytes) {
        // Whatever the entry claims, no more than the caller allows reaches the disk.
        n = static_cast<int>(maxBytes - written);
        if (n > 0) WriteAll(fd, buffer.data(), static_cast<size_t>(n));
        ok = false;
        break;
      }
      if (n < 0 || (n > 0 && !WriteAll(fd, buffer.data(), static_cast<size_t>(n)))) {
        ok = false;
        break;
      }
      written += static_cast<std::uint64_t>(n);
      // A short chunk marks the end of the entry; one of exactly 10240 bytes takes a second read
      // that returns 0.
      if (n < kReadChunk) break;
    }
  }
  // close comes first in the expression so that it runs even when ok is already false.
  ok = (::close(fd) == 0) && ok;
  // The time is set after the last write, which would otherwise replace it with the current time.
  const timespec times[2] = {{0, UTIME_NOW}, EntryTime(info)};
  ::utimensat(AT_FDCWD, output.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // Closing the entry after it was read whole is where a CRC mismatch shows.
  if (opened && unzCloseCurrentFile(archive.archive) != UNZ_OK) ok = false;
  return ok ? 0 : 1;
}

}  // namespace domivex
