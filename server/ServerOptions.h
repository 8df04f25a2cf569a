#pragma once
// qdserver's command line.
#include <string>

namespace domivex::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8360;              // 0 picks a free port, printed at start-up
  std::string dataFolder;       // holds qdserver.db
  int maxPlans = 500;           // plans one account may keep
  int threads = 16;             // request threads; each open connection holds one
  std::string benchFile;        // when set, served at /bench/static (for measurements)
  bool cheapPasswords = false;  // the smallest Argon2id cost; only for tests
  std::string releaseFolder;    // when set, the update service offers this folder's files
  std::string signKeyFile;      // Ed25519 seed (hex) that signs the update replies
  std::string site;             // this server's address for clients; default http://HOST:PORT
};

// Parses argv into `options`; false with a message in `error` on a bad or
// missing argument. `help` is set for --help.
bool ParseOptions(int argc, char** argv, ServerOptions& options, bool& help, std::string& error);
// The usage text for --help.
const char* UsageText();

}  // namespace domivex::server
