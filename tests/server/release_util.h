#pragma once
// What the release tests share: signing keys as an installation keeps them,
// a launcher window that shows nothing, and waiting for a qdserver to list a
// change of its release folder.
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "server_harness.h"

namespace releasetest {

// A key file as an installation makes it: this user's, mode 600.
inline void WriteKey(const std::string& path, const std::string& hex) {
  testutil::WriteBytes(path, hex);
  ::chmod(path.c_str(), 0600);
}

// The public key (hex) of the seed of 32 equal bytes.
inline std::string PublicKeyOf(std::uint8_t byte) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(byte);
  domivex::PublicKey publicKey{};
  domivex::KeyFromSeed(seed, publicKey);
  return domivex::ToHex(publicKey.data(), publicKey.size());
}

class NullHost : public domivex::CLauncherHost {
 public:
  void ShowStatus(const std::string&) override {}
  std::weak_ptr<domivex::CTextDisplay> StatusDisplay() override { return {}; }
  std::weak_ptr<domivex::CProgressBar> ProgressDisplay() override { return {}; }
  void StartProgram(const std::string&, const std::vector<std::string>&, const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  void CloseWindow() override {}
  void Pause(int) override {}
};

inline const char* kUpdateTarget = "/qd/main.asp?flag=u&Ver=201";

// The update reply of the server on `port` once `ready` holds for it (30 s at
// most; the last reply otherwise): the folder is hashed in the background.
inline std::string WaitForReply(int port, const std::function<bool(const std::string&)>& ready) {
  std::string body;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    const servertest::HttpReply reply = servertest::Get(port, kUpdateTarget);
    body = reply.status == 200 ? reply.body : std::string();
    if (!body.empty() && ready(body)) break;
  } while (std::chrono::steady_clock::now() < until);
  return body;
}

// The reply once it signs `bytes` as the file at `path`.
inline std::string WaitForFile(int port, const std::string& path, const std::string& bytes) {
  const std::string expected = domivex::Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " ";
  return WaitForReply(port, [&](const std::string& body) {
    const size_t line = body.find(" " + path + " ");
    if (line == std::string::npos) return false;
    const size_t digest = body.rfind(std::string(domivex::kFileLinePrefix), line);
    return digest != std::string::npos && body.compare(digest + domivex::kFileLinePrefix.size(), expected.size(), expected) == 0;
  });
}

inline std::uint64_t ReleaseOf(const std::string& reply) {
  domivex::ReleaseStamp stamp;
  return domivex::ParseStamp(reply, stamp) ? stamp.release : 0;
}

}  // namespace releasetest
