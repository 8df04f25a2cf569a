// Prints the digest of each file like md5sum does, for timing against it.
#include <cstdio>
#include <string>

#include "common/Md5.h"

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    std::string digest;
    if (domivex::DigestFile(argv[i], digest) != 0) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      rc = 1;
      continue;
    }
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return rc;
}
