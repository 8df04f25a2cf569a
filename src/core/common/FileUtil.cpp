#include "common/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <random>

namespace domivex {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string TempPathBeside(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  std::random_device rd;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Short and independent of the target's name: a target whose name is near the
  // file system's limit of 255 bytes must still get a temporary file.
  return folder + ".~" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + "_" +
         std::to_string(rd() % 100000) + ".tmp";
}

namespace {

// Opens a fresh temporary file beside path.
int OpenTempBeside(const std::string& path, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = TempPathBeside(path);
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A replace writes through a symbolic link to the file it names, as a plain
// write would, instead of turning the link into a file of its own.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
    if (n <= 0) return current;
    std::string next(target, static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = std::move(next);
  }
  return current;
}

// The last resort when the folder takes no new file but the file itself may be
// written: truncate and write it where it is.
int WriteInPlace(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 1;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  return ok ? 0 : 1;
}

int ReplaceWith(const std::string& requested, std::string_view bytes, int forcedMode, bool addExec) {
  const std::string path = ResolveLinks(requested);
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return 1;
    // A file the user made read-only stays as it is, as it would for a plain write.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return 1;
  }
  std::string tempPath;
  int fd = OpenTempBeside(path, tempPath);
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(path, bytes);
    return 1;
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  int mode = forcedMode;
  if (exists) mode = old.st_mode & 07777;
  if (ok && mode < 0 && addExec) {
    struct stat mine {};
    if (::fstat(fd, &mine) == 0) mode = mine.st_mode & 07777;
  }
  if (ok && mode >= 0) {
    if (addExec) mode |= (mode & 0444) >> 2;
    ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tempPath.c_str(), path.c_str()) == 0) return 0;
  ::unlink(tempPath.c_str());
  return 1;
}

}  // namespace

int WriteFileReplace(const std::string& path, std::string_view bytes) {
  return ReplaceWith(path, bytes, -1, false);
}

int CopyFileReplace(const std::string& from, const std::string& to, bool executable) {
  std::string bytes;
  if (ReadWholeFile(from, bytes) != ReadResult::Ok) return 1;
  int mode = -1;
  struct stat src {};
  if (::stat(from.c_str(), &src) == 0) mode = src.st_mode & 07777;
  return ReplaceWith(to, bytes, mode, executable);
}

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::CannotOpen;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadResult::CannotOpen;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace domivex
