/*
 * Finds the program folder from the environment or the running executable, and creates chains of
 * folders for paths that may hold backslashes.
 */
#include "common/AppFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace domivex {

std::string ToSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string GetAppFolder() {
  std::string path;
  if (const char* home = std::getenv("DOMIVEX_HOME"); home && *home) {
    path = home;
    // The cut at the last slash below then keeps the whole value: /opt/d gives /opt/d/, not /opt/.
    if (path.back() != '/') path += '/';
  } else {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error, so a result that fills all 4096 bytes may be
    // incomplete and counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    path.assign(buffer.data(), static_cast<size_t>(n));
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string EnterAppFolder() {
  std::string folder = GetAppFolder();
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    // Relative paths then resolve elsewhere; whatever writes reports its own failure.
  }
  return folder;
}

int CreateFolderPath(const std::string& path) {
  std::string work = ToSlashes(path);
  std::string collapsed;
  collapsed.reserve(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    // One left-to-right pass: each pair of separators becomes one.
    if (work[i] == '/' && i + 1 < work.size() && work[i + 1] == '/') {
      collapsed += '/';
      ++i;
      continue;
    }
    collapsed += work[i];
  }
  if (collapsed.empty() || collapsed[0] != '/') return 1;
  // Starting past the root slash, each turn makes a parent before its child: /a/b/c creates /a/
  // and /a/b/, but not c.
  for (size_t at = collapsed.find('/', 1); at != std::string::npos; at = collapsed.find('/', at + 1)) {
    ::mkdir(collapsed.substr(0, at + 1).c_str(), 0777);
  }
  return 0;
}

}  // namespace domivex
