/*
 * Turns the command line into ServerOptions in one pass over the arguments, followed by checks on
 * how the options combine. Each argument is split into name and value, then either looked up in a
 * table of numeric limits or handled by its name. The first problem ends the parse with false and
 * a sentence in error, at which point the options may be partly filled. The combination checks
 * come after the loop because options may be given in any order, and the two tool modes return
 * before the checks meant for the server.
 */
#include "ServerOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>
#include <string_view>

#include "http/HttpServer.h"
#include "store/ReleaseNumbers.h"

namespace domivex::server {

namespace {

// The whole text has to be the number: "12x" stops at the "x" and fails, as do an empty text, a
// leading blank or plus sign, and a value too large for int. Both bounds are allowed, and out
// changes only on success.
bool ParseInt(std::string_view text, int low, int high, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

// HOST:PORT, or [IPV6]:PORT.
bool ParseListen(std::string_view text, std::string& host, int& port) {
  std::string_view hostPart;
  std::string_view portPart;
  // The brackets keep the colons of an IPv6 address apart from the one before the port. In
  // "[::1]:8360" the "]:" is at 4, so the host is the 3 bytes from 1, "::1", and the port starts
  // at 6.
  if (text.starts_with('[')) {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    hostPart = text.substr(1, close - 1);
    portPart = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    hostPart = text.substr(0, colon);
    portPart = text.substr(colon + 1);
  }
  // An empty host is refused, so ":8360" does not mean every address; that has to be written out.
  // Port 0 passes. On failure neither host nor port has changed.
  if (hostPart.empty() || !ParseInt(portPart, 0, 65535, port)) return false;
  host.assign(hostPart);
  return true;
}

}  // namespace

// Parses the address instead of comparing text, so that "::" and "0:0:0:0:0:0:0:0" both count. An
// empty host counts as well. A name such as "localhost" is not resolved and gives false.
bool IsWildcardAddress(const std::string& host) {
  if (host.empty()) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  return false;
}

// The ranges and defaults named here are plain text. ParseOptions() enforces the ranges from its
// own table and sets no defaults, so a change there has to be repeated here by hand.
const char* UsageText() {
  return "usage: qdserver --data DIR | --postgres CONNINFO [--listen HOST:PORT] [--max-plans N] [--bench-static FILE] [limits]\n"
         "                [--release DIR [--sign-key FILE] [--site URL]] [--trusted-proxy ADDR[,ADDR...]]\n"
         "       qdserver --make-key FILE\n"
         "       qdserver --check-site URL --sign-key FILE\n"
         "  --data DIR          folder of the database qdserver.db (created when missing)\n"
         "  --postgres CONNINFO keep everything in PostgreSQL instead (a libpq connection string, e.g.\n"
         "                      \"host=/run/postgresql dbname=domivex\"); several instances may share it.\n"
         "                      With it, --data DIR only holds the release cache\n"
         "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8360; port 0 picks a free one)\n"
         "  --listen unix:PATH  a Unix socket instead (mode 0660), for nginx on the same machine: its\n"
         "                      connections are trusted like --trusted-proxy (X-Real-IP names the\n"
         "                      client), and the file's owner and group decide who may connect\n"
         "  --max-plans N       plans one account may keep (default 500)\n"
         "  --threads N         threads serving connections (default 2)\n"
         "  --workers N         threads running plan requests and forms (default 32)\n"
         "  --max-connections N open connections in all (default 10000)\n"
         "  --max-per-peer N    open connections from one address (default 64)\n"
         "  --signups-per-address N  accounts one address may sign up an hour (default 10)\n"
         "  --head-timeout S    seconds for a request's whole head to arrive (default 10); a body gets\n"
         "                      as long to start, may never pause longer, and must then average 16 KiB/s\n"
         "  --idle-timeout S    seconds a kept-alive connection may wait for its next request (default 5)\n"
         "  --hash-threads N    threads checking passwords (Argon2id; default 2)\n"
         "  --hash-queue N      password checks that may wait; beyond, a request is refused as busy\n"
         "                      (default 16)\n"
         "  --max-suggestions N suggestions kept in all (default 10000)\n"
         "  --max-body-memory M MiB that request bodies being received or handled may hold in all\n"
         "                      (each twice its length: its buffer and the fields decoded from it);\n"
         "                      beyond, a request is refused as busy before its body is read\n"
         "                      (default 256, at least 8)\n"
         "  --bench-static FILE serve FILE's bytes at /bench/static, for load measurements\n"
         "  --release DIR       answer the launcher's update request with DIR's files (DIR/main.htm is\n"
         "                      the configuration template; {SITE} in it becomes this server's address)\n"
         "  --sign-key FILE     sign update replies with the Ed25519 seed in FILE (64 hex digits); the\n"
         "                      file must be this user's own and readable by no one else (mode 600).\n"
         "                      Listening on every address (0.0.0.0, ::) it needs --site, so that no\n"
         "                      request's Host header ends up in a signed reply\n"
         "  --site URL          this server's address as clients reach it (default http://HOST:PORT)\n"
         "  --release-number N  the signed release number of the folder's files, when above every number\n"
         "                      given so far (so also DIR/release-number). Otherwise numbers are counted:\n"
         "                      one up whenever the files or the template change, kept in the store,\n"
         "                      the same on every instance sharing it, never lower\n"
         "  --make-key FILE     create FILE with a new signing key (mode 600) unless it exists, check\n"
         "                      that it is private, print its public key (DOMIVEX_UPDATE_KEY) and end\n"
         "  --check-site URL    end with status 0 when the update reply of the site at URL is signed\n"
         "                      with the key of --sign-key FILE, else say why and end with status 1\n"
         "  --trusted-proxy ADDR[,ADDR...]\n"
         "                      IP addresses of reverse proxies in front of qdserver: from these only,\n"
         "                      the X-Real-IP header names the client (for the per-address limits and\n"
         "                      the log), and their connections are exempt from --max-per-peer\n";
}

// Overwrites only what the arguments name, so options should come in holding its defaults. A
// repeated option replaces its earlier value, except --trusted-proxy, which adds to the list. Help
// returns true at once, without the checks at the end, so the caller has to look at help before
// using the options.
bool ParseOptions(int argc, char** argv, ServerOptions& options, bool& help, std::string& error) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=" only, so a value may contain more of them:
    // "--postgres=host=/run/postgresql dbname=domivex" gives the name "--postgres" and keeps
    // "host=/run/postgresql dbname=domivex" whole.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Takes the value after "=" or else the following argument, moving i so that the loop does not
    // read it as an option. The following argument is taken even when it starts with "--". After
    // "--data=" the value is empty but counts as given.
    auto next = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    if (arg == "--cheap-passwords") {
      options.cheapPasswords = true;
      continue;
    }
    // Limits: a name, where the value goes, and its range.
    struct IntOption {
      std::string_view name;
      int* value;
      int low;
      int high;
    };
    // Both bounds are allowed: "--hash-queue 0" passes, "--threads 0" does not. The pointers lead
    // into the caller's options, so one new row is enough to parse another int limit.
    const IntOption intOptions[] = {
        {"--max-plans", &options.maxPlans, 1, 1000000},
        {"--threads", &options.threads, 1, 64},
        {"--workers", &options.workers, 1, 1024},
        {"--max-connections", &options.maxConnections, 1, 1000000},
        {"--max-per-peer", &options.maxPerPeer, 1, 1000000},
        {"--signups-per-address", &options.signUpsPerPeer, 1, 1000000},
        {"--head-timeout", &options.headTimeout, 1, 3600},
        {"--idle-timeout", &options.idleTimeout, 1, 3600},
        {"--hash-threads", &options.hashThreads, 1, 64},
        {"--hash-queue", &options.hashQueue, 0, 100000},
        {"--max-suggestions", &options.maxSuggestions, 0, 100000000},
        // The smallest still takes the largest body (see limits::kMaxBodyMemoryMiB).
        {"--max-body-memory", &options.maxBodyMemoryMiB, 8, 1000000},
    };
    const IntOption* intOption = nullptr;
    for (const IntOption& option : intOptions) {
      if (arg == option.name) intOption = &option;
    }
    // Checked before next(), so that a stray word is reported as unknown and not as lacking a
    // value. A new text option needs its name here and a branch below; without the branch its
    // value would end up in benchFile, which the last else fills.
    if (!intOption && arg != "--listen" && arg != "--data" && arg != "--postgres" && arg != "--bench-static" && arg != "--release" &&
        arg != "--sign-key" && arg != "--site" && arg != "--release-number" && arg != "--trusted-proxy" && arg != "--make-key" &&
        arg != "--check-site") {
      error = "unknown argument " + std::string(arg);
      return false;
    }
    if (!next()) {
      error = std::string(arg) + " needs a value";
      return false;
    }
    if (intOption) {
      if (!ParseInt(value, intOption->low, intOption->high, *intOption->value)) {
        error = std::string(arg) + " wants a number from " + std::to_string(intOption->low) + " to " +
                std::to_string(intOption->high);
        return false;
      }
    } else if (arg == "--listen") {
      if (value.starts_with("unix:")) {
        // Drops the 5 bytes of "unix:", so "unix:/run/qd.sock" leaves "/run/qd.sock". Host and
        // port keep what they had, which is why the signing checks below look at the socket
        // separately.
        options.unixSocket.assign(value.substr(5));
        // The path goes into a sockaddr_un of 108 bytes.
        if (!options.unixSocket.starts_with('/') || options.unixSocket.size() > 100) {
          error = "--listen unix: wants an absolute path of at most 100 bytes, got " + std::string(value);
          return false;
        }
      } else if (!ParseListen(value, options.host, options.port)) {
        error = "--listen wants HOST:PORT, got " + std::string(value);
        return false;
      }
    } else if (arg == "--data") {
      options.dataFolder.assign(value);
    } else if (arg == "--postgres") {
      options.postgres.assign(value);
    } else if (arg == "--release") {
      options.releaseFolder.assign(value);
    } else if (arg == "--sign-key") {
      options.signKeyFile.assign(value);
    } else if (arg == "--make-key") {
      options.makeKeyFile.assign(value);
    } else if (arg == "--check-site") {
      options.checkSite.assign(value);
    } else if (arg == "--trusted-proxy") {
      // A comma list; the option may also be repeated.
      std::string_view rest = value;
      while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::string address = CanonicalAddress(item);
        if (address.empty()) {
          error = "--trusted-proxy wants IP addresses separated by commas, got " + std::string(value);
          return false;
        }
        // Kept in the form CanonicalAddress() returns, not as typed. Items before a bad one have
        // already been added when the parse fails.
        options.trustedProxies.push_back(address);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    } else if (arg == "--release-number") {
      // Not ParseInt(), because the number is 64 bits wide. Zero is refused since releaseNumber 0
      // stands for "not given" in the check further down.
      std::uint64_t number = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (ec != std::errc() || end != value.data() + value.size() || number < 1 || number > kMaxReleaseNumber) {
        error = "--release-number wants a number from 1 to " + std::to_string(kMaxReleaseNumber);
        return false;
      }
      options.releaseNumber = number;
    } else if (arg == "--site") {
      options.site.assign(value);
      while (!options.site.empty() && options.site.back() == '/') options.site.pop_back();
    } else {
      options.benchFile.assign(value);
    }
  }
  // The two tools need nothing else.
  if (!options.makeKeyFile.empty()) return true;
  // Reached only without --make-key, which wins when both are given. The key is needed to compare
  // the site's signature with.
  if (!options.checkSite.empty()) {
    if (options.signKeyFile.empty()) {
      error = "--check-site needs --sign-key FILE";
      return false;
    }
    return true;
  }
  // Without --site the address in a reply has to come from elsewhere, and a wildcard names no
  // single host to build it from.
  if (!options.signKeyFile.empty() && options.site.empty() && IsWildcardAddress(options.host)) {
    error = "--sign-key on every address (" + options.host +
            ") needs --site URL: a signed reply must not name the host a client asked for";
    return false;
  }
  // A socket path gives no host and port for clients either. The check above does not catch this,
  // as host may still hold an ordinary address.
  if (!options.signKeyFile.empty() && options.site.empty() && !options.unixSocket.empty()) {
    error = "--sign-key on a Unix socket needs --site URL: a signed reply must not name the host a client asked for";
    return false;
  }
  if (options.releaseNumber != 0 && options.signKeyFile.empty()) {
    error = "--release-number needs --sign-key FILE: only signed replies carry a release number";
    return false;
  }
  // The key signs update replies, and those are made from the release folder.
  if (!options.signKeyFile.empty() && options.releaseFolder.empty()) {
    error = "--sign-key needs --release DIR";
    return false;
  }
  // One of the two is enough, and both together are allowed: PostgreSQL then keeps the records and
  // the folder the release cache.
  if (options.dataFolder.empty() && options.postgres.empty()) {
    error = "--data DIR or --postgres CONNINFO is required";
    return false;
  }
  // "--postgres" with "--release" alone passes the check above but stops here, since the archives
  // of large files need a local folder.
  if (!options.releaseFolder.empty() && options.dataFolder.empty()) {
    error = "--release needs --data DIR for its cache";
    return false;
  }
  return true;
}

}  // namespace domivex::server
