#pragma once
// qdserver's command line.
#include <cstdint>
#include <string>
#include <vector>

#include "Limits.h"

namespace domivex::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8360;              // 0 picks a free port, printed at start-up
  std::string unixSocket;       // --listen unix:PATH: a Unix socket for a proxy on this machine instead
  std::string dataFolder;       // holds qdserver.db (and the release cache)
  std::string postgres;         // libpq connection string; when set, the store instead of qdserver.db
  int maxPlans = 500;           // plans one account may keep
  int threads = limits::kIoThreads;              // threads serving the connections
  int workers = limits::kRequestThreads;         // threads running the plan script and the forms
  int maxConnections = static_cast<int>(limits::kMaxConnections);
  int maxPerPeer = static_cast<int>(limits::kMaxConnectionsPerPeer);
  int signUpsPerPeer = limits::kSignUpsPerPeer;
  int headTimeout = static_cast<int>(limits::kHeadTimeout.count());  // seconds
  int idleTimeout = static_cast<int>(limits::kIdleTimeout.count());  // seconds
  int hashThreads = limits::kHashThreads;
  int hashQueue = limits::kHashQueue;
  int maxSuggestions = limits::kMaxSuggestions;
  int maxBodyMemoryMiB = static_cast<int>(limits::kMaxBodyMemoryMiB);  // request bodies in flight, in all
  std::string benchFile;        // when set, served at /bench/static (for measurements)
  bool cheapPasswords = false;  // the smallest Argon2id cost; only for tests
  std::string releaseFolder;    // when set, the update service offers this folder's files
  std::string signKeyFile;      // Ed25519 seed (hex) that signs the update replies
  std::string site;             // this server's address for clients; default http://HOST:PORT
  std::uint64_t releaseNumber = 0;  // --release-number: the operator's release number, 0 when none
  std::string makeKeyFile;      // --make-key: create (when missing) and check a signing key, print its public key
  std::string checkSite;        // --check-site: whether that site's update reply is signed with --sign-key
  std::vector<std::string> trustedProxies;  // reverse proxies whose X-Real-IP is believed
};

// True for an address that listens on every interface (0.0.0.0, ::).
bool IsWildcardAddress(const std::string& host);

// Parses argv into `options`; false with a message in `error` on a bad or
// missing argument. `help` is set for --help.
bool ParseOptions(int argc, char** argv, ServerOptions& options, bool& help, std::string& error);
// The usage text for --help.
const char* UsageText();

}  // namespace domivex::server
