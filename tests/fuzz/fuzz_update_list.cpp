// Any bytes as a stored update reply: the launcher's reading of its file list
// must neither crash nor accept a path that leaves the program folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/ListReader.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"

using namespace domivex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const PublicKey key = [] {
    PublicKey k{};
    KeyFromSeed({}, k);
    return k;
  }();
  if (CheckReplySignature(text, key) == SignatureCheck::Valid) std::abort();
  ReleaseStamp stamp;
  ParseStamp(text, stamp);
  {
    // The signed digest lines: whatever is taken holds two whole SHA-256 digests.
    CListReader all;
    all.SetText(text);
    std::string any;
    SignedFile file;
    while (all.NextLine(any) == 0) {
      if (ParseFileLine(any, file) && (file.sha256.size() != 64 || file.downloadSha256.size() != 64)) std::abort();
    }
  }

  CListReader reader;
  reader.SetText(text);
  if (reader.SkipToTag("[FILE_LIST_BEGIN]") != 0) reader.SetText(text);
  std::string line;
  while (reader.NextDataLine(line) == 0 && line != "[FILE_LIST_END]") {
    if (line.find_first_of("\r\n") != std::string::npos || line.starts_with("//")) std::abort();
    ListLine entry;
    if (!ParseListLine(line, entry)) continue;
    if (line.size() > 255 || entry.digest.empty() || entry.path.empty() || entry.url.empty()) std::abort();
    const std::string path = SafeListPath(entry.path);
    if (path.empty()) continue;
    // A safe path is relative, never climbs and never names a folder; a
    // backslash is left only as the second byte of a GBK character.
    if (path.front() == '/' || path.back() == '/') std::abort();
    for (size_t i = 0; i < path.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(path[i]);
      if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
        ++i;
      } else if (c == '\\') {
        std::abort();
      }
    }
    if (path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos || path.ends_with("/..")) {
      std::abort();
    }
  }
  return 0;
}
