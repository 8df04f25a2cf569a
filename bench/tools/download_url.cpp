// Downloads a URL into a file with DownloadToPath, then prints the result code
// and this process's peak resident memory, for timing against curl.
#include <sys/resource.h>

#include <cstdio>

#include "common/HttpDownloader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL PATH\n", argv[0]);
    return 2;
  }
  domivex::CHttpDownloader downloader;
  const int rc = downloader.DownloadToPath(argv[1], argv[2]);
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("result %d peak_rss_kib %ld\n", rc, usage.ru_maxrss);
  return rc == 0 ? 0 : 1;
}
