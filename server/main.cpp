// qdserver: the vendor's site for Domivex on one machine — plan server, sign-up
// page, suggestion form and the product pages.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "QdServer.h"
#include "ServerOptions.h"
#include "release/ReleaseService.h"

int main(int argc, char** argv) {
  using namespace domivex::server;
  ServerOptions options;
  bool help = false;
  std::string error;
  if (!ParseOptions(argc, argv, options, help, error)) {
    std::fprintf(stderr, "qdserver: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  if (help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  try {
    if (!options.makeKeyFile.empty()) {
      MakeSigningKey(options.makeKeyFile);
      std::printf("%s\n", SigningPublicKeyHex(options.makeKeyFile).c_str());
      return 0;
    }
    if (!options.checkSite.empty()) {
      std::string why;
      if (SiteSignedWith(options.checkSite, options.signKeyFile, why)) return 0;
      std::fprintf(stderr, "qdserver: %s\n", why.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qdserver: %s\n", e.what());
    return 1;
  }

  // Request bodies and plans of a megabyte are mapped one by one and given
  // back to the system when freed. Left to itself, malloc raises this
  // threshold after the first such free and serves later ones from its heaps,
  // where freed memory stays with the process: rounds of big bodies then pile
  // up beyond the cap on bodies in flight.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A client that goes away mid-reply must not end the server.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit makes a write fail (answered as "cannot write") instead of ending the server.
  signal(SIGXFSZ, SIG_IGN);
  // Idle connections cost a descriptor each, not a thread: allow as many as the system lets us.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // SIGINT and SIGTERM are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<CQdServer> server;
  try {
    server = std::make_unique<CQdServer>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qdserver: %s\n", e.what());
    return 1;
  }
  const int port = server->Bind();
  const bool v6 = options.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + options.host + "]" : options.host;
  if (!options.unixSocket.empty()) {
    if (port < 0) {
      std::fprintf(stderr, "qdserver: cannot listen on unix:%s\n", options.unixSocket.c_str());
      return 1;
    }
    std::printf("qdserver listening on unix:%s\n", options.unixSocket.c_str());
    std::fflush(stdout);
  } else if (port < 0) {
    std::fprintf(stderr, "qdserver: cannot listen on %s:%d\n", host.c_str(), options.port);
    return 1;
  } else {
    // The first line on standard output tells a starter which port was taken.
    std::printf("qdserver listening on %s:%d\n", host.c_str(), port);
    std::fflush(stdout);
  }

  std::atomic<bool> failed{false};
  std::thread serving([&] {
    if (!server->Serve()) failed = true;
    kill(getpid(), SIGTERM);  // wakes sigwait when serving ends on its own
  });
  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  // Requests already under way are answered before serving ends.
  server->Stop();
  serving.join();
  server.reset();
  std::fprintf(stderr, "qdserver: stopped\n");
  return failed ? 1 : 0;
}
