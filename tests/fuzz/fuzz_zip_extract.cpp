// Any bytes as a downloaded zip archive: extraction must neither crash nor
// write anything but one plain file beside the archive.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/ZipExtract.h"

namespace {
std::string* g_folder = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    // Below TMPDIR when set, so that fuzz.sh's scratch folder takes it even after a crash.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/domivex_fuzz_zip_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    static std::string path = pattern + "/";
    g_folder = &path;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*g_folder, ec);
    });
    return path;
  }();
  namespace fs = std::filesystem;
  const std::string work = folder + "work/";
  fs::create_directories(work);
  const std::string archive = work + "data_tmp.dat";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::string out = "unset";
  const int result = domivex::ExtractFirstEntry(archive, out);
  if (result != 0 && result != 1) std::abort();
  if (out != "unset") {
    // Always a plain name in the archive's folder.
    if (out.compare(0, work.size(), work) != 0 || !domivex::IsPlainEntryName(out.substr(work.size()))) std::abort();
  }
  // Nothing may appear beside the work folder.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "work") std::abort();
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
