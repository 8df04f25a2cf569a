#pragma once
#include <string>
#include <string_view>

#include "common/Gbk.h"

namespace testutil {

// A fresh folder below /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, ending with "/".
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + std::string(rel); }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// UTF-8 literal → GBK bytes.
inline std::string G(std::string_view utf8) { return domivex::Gbk::FromUtf8(utf8); }

}  // namespace testutil
