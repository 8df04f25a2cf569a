#pragma once
#include <string>
#include <string_view>

#include "common/Gbk.h"

namespace testutil {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it at the end of the test.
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

// Sets (or with nullptr unsets) an environment variable until the end of the
// scope, so that a failed assertion cannot leave it changed for later tests.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Changes the working folder until the end of the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& folder);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// UTF-8 literal → GBK bytes.
inline std::string G(std::string_view utf8) { return domivex::Gbk::FromUtf8(utf8); }

}  // namespace testutil
