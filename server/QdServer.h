#pragma once
// qdserver: the plan script, the sign-up page and the vendor's pages over HTTP.
#include <memory>

#include "ServerOptions.h"

namespace domivex::server {

// Largest request body read; larger ones are refused from their headers.
inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
// Longest request line (the URL with method and version) and header line;
// longer ones are refused as soon as they pass this length.
inline constexpr size_t kMaxLineBytes = 8192;

class CQdServer {
 public:
  // Opens (creates) the database in the data folder. Throws std::exception on failure.
  explicit CQdServer(const ServerOptions& options);
  ~CQdServer();
  CQdServer(const CQdServer&) = delete;
  CQdServer& operator=(const CQdServer&) = delete;

  // Binds the listening socket; the bound port, or -1.
  int Bind();
  // Serves requests until Stop(); false when it could not start.
  bool Serve();
  // Stops accepting, lets running requests finish; callable from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace domivex::server
