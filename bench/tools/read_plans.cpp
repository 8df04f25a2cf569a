// The anchor for ListPlans: lists the same folder and reads every "*.ini" file
// whole, with no parsing and no output but one line, so that it pays for what
// ListPlans cannot avoid (folder listing, opening, reading) and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_plans FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 1;
  static char buffer[1 << 16];
  size_t files = 0, bytes = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const size_t n = std::strlen(entry->d_name);
    if (n < 4 || std::strcmp(entry->d_name + n - 4, ".ini") != 0) continue;
    const int fd = ::open((folder + "/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes += static_cast<size_t>(got);
    ::close(fd);
    ++files;
  }
  ::closedir(dir);
  std::printf("%zu files, %zu bytes\n", files, bytes);
  return 0;
}
