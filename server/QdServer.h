#pragma once
// qdserver: the plan script, the sign-up page and the vendor's pages over HTTP.
#include <memory>

#include "ServerOptions.h"

namespace domivex::server {

class CQdServer {
 public:
  // Locks the data folder and opens (creates) the database in it. Throws
  // std::exception on failure, also when the folder cannot be written or
  // another qdserver holds it.
  explicit CQdServer(const ServerOptions& options);
  ~CQdServer();
  CQdServer(const CQdServer&) = delete;
  CQdServer& operator=(const CQdServer&) = delete;

  // Binds the listening socket; the bound port, or -1.
  int Bind();
  // Serves requests until Stop(); false when it could not start.
  bool Serve();
  // Stops serving; callable from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace domivex::server
