#include "QdServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_map>

#include "Limits.h"
#include "accounts/Accounts.h"
#include "http/HttpServer.h"
#include "plans/PlanScript.h"
#include "plans/ServerTexts.h"
#include "release/ReleaseService.h"
#include "site/DemoPictureSite.h"
#include "site/SitePages.h"
#include "store/Database.h"
#include "store/PgStorage.h"

namespace domivex::server {

namespace {

// A route's handler.
using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

constexpr std::string_view kPlanScriptPath = "/vantle/qd_si.asp";
constexpr const char* kTaggedType = "text/plain; charset=gbk";
constexpr const char* kPlainType = "text/plain; charset=utf-8";

void SendPlanReply(HttpReply& res, CPlanScript::Reply reply) {
  res.logDetail =
      "f=" + (reply.function.empty() ? std::string("?") : reply.function) + " ret=" + std::to_string(reply.code);
  res.contentType = kTaggedType;
  res.body = std::move(reply.body);
}

void SendPage(HttpReply& res, const Page& page) {
  res.status = page.status;
  res.contentType = page.contentType;
  res.body = page.body;
}

// Creates the data folder and proves that a file in it can be written and
// made durable. Empty when it can; otherwise why not.
std::string PrepareFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot create the data folder " + folder + ": " + error.message());
  const std::string probe = (std::filesystem::path(folder) / ".qdserver-write-check").string();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = false;
  int code = 0;
  if (fd >= 0) {
    const std::string bytes(4096, 'q');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    written = done == bytes.size() && ::fsync(fd) == 0;
    if (!written) code = errno != 0 ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.c_str());
  } else {
    code = errno;
  }
  if (!written) return "the data folder " + folder + " cannot be written (" + std::strerror(code) + ")";
  return {};
}

// An exclusive lock on the data folder for as long as the server runs: two
// servers on one folder would each answer from their own cache and overwrite
// each other's saves. The lock is on the file qdserver.lock in the folder,
// which names the holder's process, and on the folder itself, which needs no
// room on the disk (a full disk may have no room for a new file).
class CFolderLock {
 public:
  explicit CFolderLock(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    // A folder that cannot be made is reported by PrepareFolder.
    std::filesystem::create_directories(folder, ignored);
    const std::string file = (std::filesystem::path(folder) / "qdserver.lock").string();
    fileFd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool taken = (fileFd_ >= 0 && !Lock(fileFd_)) || (folderFd_ >= 0 && !Lock(folderFd_));
    if (taken) {
      const std::string holder = Holder();
      Release();
      throw std::runtime_error("the data folder " + folder + " is in use by another qdserver" +
                               (holder.empty() ? std::string() : " (process " + holder + ")") +
                               "; stop it first, or give this one a --data folder of its own");
    }
    // The holder's process id, for the message of the next one; on a full disk it may stay empty.
    if (fileFd_ >= 0 && ::ftruncate(fileFd_, 0) == 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      const ssize_t written = ::pwrite(fileFd_, pid.data(), pid.size(), 0);
      (void)written;
    }
  }
  ~CFolderLock() { Release(); }
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

 private:
  // False when another process holds it; a file system without locks counts as free.
  static bool Lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return errno != EWOULDBLOCK;
    }
    return true;
  }
  std::string Holder() const {
    if (fileFd_ < 0) return {};
    char text[32] = {};
    const ssize_t n = ::pread(fileFd_, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
  }
  void Release() {
    if (fileFd_ >= 0) ::close(fileFd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fileFd_ = folderFd_ = -1;
  }

  int fileFd_ = -1;
  int folderFd_ = -1;
};

}  // namespace

struct CQdServer::Impl {
  struct Route {
    Handler get;
    Handler post;
  };

  explicit Impl(const ServerOptions& opts)
      : options(opts),
        folderLock(opts.dataFolder),
        store(OpenStore(opts)),
        accounts(*store, CAccounts::Settings{opts.cheapPasswords ? CPasswordHasher::MinimumCost()
                                                             : CPasswordHasher::InteractiveCost(),
                                         opts.hashThreads, opts.hashQueue, limits::kHashChecksPerPeer,
                                         opts.signUpsPerPeer}),
        script(*store, accounts, opts.maxPlans),
        pages(*store, accounts, opts.maxSuggestions),
        http(Settings(opts), Handlers()) {
    if (!options.benchFile.empty()) {
      std::ifstream in(options.benchFile, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + options.benchFile);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      benchBytes = bytes.str();
    }
    if (!options.releaseFolder.empty()) {
      CReleaseService::Settings settings;
      settings.releaseFolder = options.releaseFolder;
      settings.cacheFolder = (std::filesystem::path(options.dataFolder) / "release-cache").string();
      settings.signKeyFile = options.signKeyFile;
      settings.store = store.get();
      settings.releaseNumber = options.releaseNumber;
      release = std::make_unique<CReleaseService>(std::move(settings));
      // The files are hashed in the background; their count follows once they are listed.
      std::fprintf(stderr, "qdserver: release %s%s%s\n", options.releaseFolder.c_str(),
                   release->PublicKeyHex().empty() ? "" : "; update replies signed, public key ",
                   release->PublicKeyHex().c_str());
    }
    AddRoutes();
  }

  static std::unique_ptr<CStorage> OpenStore(const ServerOptions& opts) {
    const std::string unwritable = opts.dataFolder.empty() ? std::string() : PrepareFolder(opts.dataFolder);
    const std::string file = (std::filesystem::path(opts.dataFolder) / "qdserver.db").string();
    if (!unwritable.empty()) {
      // A full disk with the plans already on it: they can still be listed
      // and fetched. A server that could hold nothing must not start.
      if (!opts.postgres.empty() || !std::filesystem::exists(file)) {
        throw std::runtime_error(unwritable + "; qdserver needs a folder it can write to");
      }
      auto store = std::make_unique<CDatabase>(file, CDatabase::ReadOnly{});
      std::fprintf(stderr,
                   "qdserver: %s; serving READ-ONLY: plans can be listed and fetched, but saves, deletes, sign-ups "
                   "and suggestions are refused until there is room and qdserver is restarted\n",
                   unwritable.c_str());
      return store;
    }
    if (!opts.postgres.empty()) {
      return std::make_unique<CPgStorage>(opts.postgres, limits::kWriteQueue, limits::kMaxBatch);
    }
    return std::make_unique<CDatabase>(file, limits::kWriteQueue, limits::kMaxBatch);
  }

  static HttpSettings Settings(const ServerOptions& opts) {
    HttpSettings settings;
    settings.ioThreads = opts.threads;
    settings.workers = opts.workers;
    settings.maxConnections = static_cast<size_t>(opts.maxConnections);
    settings.maxPerPeer = static_cast<size_t>(opts.maxPerPeer);
    settings.headTimeout = std::chrono::seconds(opts.headTimeout);
    settings.idleTimeout = std::chrono::seconds(opts.idleTimeout);
    settings.trustedProxies = opts.trustedProxies;
    settings.maxBodyMemory = static_cast<std::uint64_t>(opts.maxBodyMemoryMiB) * 1024 * 1024;
    return settings;
  }

  CHttpServer::Handlers Handlers() {
    CHttpServer::Handlers handlers;
    handlers.slow = [this](const HttpRequest& req) { return IsSlow(req); };
    // A save by a remembered sign-in waits for its commit without a worker.
    if (store->ReadsAreQuick()) {
      handlers.later = [this](const HttpRequest& req, std::function<void(HttpReply)> answer) {
        if (req.method != "POST" || req.path != kPlanScriptPath) return false;
        return script.SaveLater(req.body, req.peer, [answer = std::move(answer)](CPlanScript::Reply reply) {
          HttpReply res;
          SendPlanReply(res, std::move(reply));
          answer(std::move(res));
        });
      };
    }
    handlers.handle = [this](const HttpRequest& req) {
      HttpReply res;
      Dispatch(req, res, req.method == "POST");
      return res;
    };
    handlers.busy = [](std::string_view path) {
      HttpReply res;
      res.status = 503;
      if (path == kPlanScriptPath) {
        res.contentType = kTaggedType;
        res.body = CPlanScript::TaggedText(retcode::ServerBusy, servertext::ServerBusy());
      } else {
        res.contentType = kPlainType;
        res.body = "服务器忙，请稍后再试。\n";
      }
      return res;
    };
    handlers.tooLarge = [](std::string_view path) {
      HttpReply res;
      res.status = 413;
      if (path == kPlanScriptPath) {
        res.contentType = kTaggedType;
        res.body = CPlanScript::TaggedText(retcode::ContentTooLarge, servertext::ContentTooLarge());
      } else {
        res.contentType = kPlainType;
        res.body = "请求内容超过 3MB。\n";
      }
      return res;
    };
    return handlers;
  }

  // What may wait on the database, a password check or files runs on a worker;
  // the fixed pages are answered at once.
  bool IsSlow(const HttpRequest& req) {
    if (req.method == "POST") return true;
    // A list or a fetch by a user whose sign-in is remembered is a short read
    // of a local file: answered at once, without the hand-off to a worker.
    if (req.path == kPlanScriptPath) return !store->ReadsAreQuick() || !script.IsQuickRead(req.query);
    if (release && CReleaseService::IsReleasePath(req.path)) return true;
    return IsDemoPicturePath(req.path);
  }

  void AddStatic(const std::string& path, const char* file) {
    routes[path].get = [file](const HttpRequest&, HttpReply& res) {
      SendPage(res, HtmlPage(file));
    };
  }

  void AddRoutes() {
    AddStatic("/", "home.html");
    AddStatic("/gezi/main.asp", "start.html");
    AddStatic("/news/", "news.html");
    AddStatic("/shop/", "shop.html");
    AddStatic("/qd/main_tips.asp", "main_tips.html");
    AddStatic("/qd/modify_tips.asp", "modify_tips.html");
    AddStatic("/guide/plumbing.htm", "guide_plumbing.html");
    AddStatic("/guide/waterproof.htm", "guide_waterproof.html");
    AddStatic("/guide/tiles.htm", "guide_tiles.html");
    AddStatic("/guide/floor.htm", "guide_floor.html");
    AddStatic("/guide/inspection.htm", "guide_acceptance.html");
    routes["/static/site.css"].get = [](const HttpRequest&, HttpReply& res) {
      res.body = std::string(EmbeddedPage("site.css"));
      res.contentType = "text/css; charset=utf-8";
    };

    routes["/mynet/"].get = [this](const HttpRequest&, HttpReply& res) { SendPage(res, pages.SignUpForm()); };
    routes["/mynet/"].post = [this](const HttpRequest& req, HttpReply& res) {
      SendPage(res, pages.SignUp(req.contentType, req.body, req.peer));
    };
    routes["/club/addjy.asp"].get = [this](const HttpRequest& req, HttpReply& res) {
      SendPage(res, pages.SuggestionForm(req.query));
    };
    routes["/club/addjy.asp"].post = [this](const HttpRequest& req, HttpReply& res) {
      SendPage(res, pages.Suggest(req.contentType, req.body, req.peer));
    };

    auto plans = [this](bool post) {
      return [this, post](const HttpRequest& req, HttpReply& res) {
        SendPlanReply(res, script.Handle(post, post ? std::string_view(req.body) : req.query, req.peer));
      };
    };
    routes[std::string(kPlanScriptPath)].get = plans(false);
    routes[std::string(kPlanScriptPath)].post = plans(true);

    if (!options.benchFile.empty()) {
      routes["/bench/static"].get = [this](const HttpRequest&, HttpReply& res) {
        res.body = benchBytes;
        res.contentType = kTaggedType;
      };
    }
  }

  void Dispatch(const HttpRequest& req, HttpReply& res, bool post) {
    const auto route = routes.find(req.path);
    if (release && !post && CReleaseService::IsReleasePath(req.path)) {
      const ReleaseReply reply = release->Handle(req.path, req.query, OwnSite(req));
      res.status = reply.status;
      res.body = reply.body;
      res.file = reply.file;
      res.contentType = reply.contentType;
      return;
    }
    if (route == routes.end() && !post && IsDemoPicturePath(req.path)) {
      if (std::optional<DemoReply> reply = DemoPictureSite(req.host, req.path)) {
        res.body = std::move(reply->body);
        res.contentType = reply->contentType;
        return;
      }
    }
    if (route == routes.end()) {
      // "/news" means the folder "/news/".
      if (!post && !req.path.empty() && req.path.back() != '/' && routes.count(req.path + "/")) {
        res.status = 301;
        res.headers.emplace_back("Location", req.path + "/");
        return;
      }
      SendPage(res, pages.NotFound());
      return;
    }
    const Handler& handler = post ? route->second.post : route->second.get;
    if (!handler) {
      res.status = 405;
      res.headers.emplace_back("Allow",
                               route->second.post ? (route->second.get ? "GET, HEAD, POST" : "POST") : "GET, HEAD");
      res.body = "这个地址不接受这种请求。\n";
      res.contentType = kPlainType;
      return;
    }
    handler(req, res);
  }

  ServerOptions options;
  // Before the store: taken before the database is opened, held until it is closed.
  CFolderLock folderLock;
  std::unique_ptr<CStorage> store;
  CAccounts accounts;
  CPlanScript script;
  CSitePages pages;
  std::string benchBytes;
  std::unique_ptr<CReleaseService> release;
  int boundPort = 0;

  // This server's address for the update reply: --site, else the listening
  // address, else (listening on every address) the Host the client asked for.
  std::string OwnSite(const HttpRequest& req) const {
    if (!options.site.empty()) return options.site;
    const std::string& host = options.host;
    // Behind a proxy on a Unix socket there is no address of our own to name.
    if (options.unixSocket.empty() && host != "0.0.0.0" && host != "::" && !host.empty()) {
      const bool v6 = host.find(':') != std::string::npos;
      return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    }
    const std::string& asked = req.host;
    const bool plain = !asked.empty() && asked.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                 "0123456789.-:[]") == std::string::npos;
    return "http://" + (plain ? asked : "127.0.0.1:" + std::to_string(boundPort));
  }
  std::unordered_map<std::string, Route> routes;
  // Last: stopped and destroyed before anything its requests use.
  CHttpServer http;
};

CQdServer::CQdServer(const ServerOptions& options) : impl_(std::make_unique<Impl>(options)) {}

CQdServer::~CQdServer() = default;

int CQdServer::Bind() {
  Impl& impl = *impl_;
  if (!impl.options.unixSocket.empty()) return impl.http.BindLocal(impl.options.unixSocket) ? 0 : -1;
  const int port = impl.http.Bind(impl.options.host, impl.options.port);
  if (port > 0) impl.boundPort = port;
  return port > 0 ? port : -1;
}

bool CQdServer::Serve() { return impl_->http.Serve(); }

void CQdServer::Stop() { impl_->http.Stop(); }

}  // namespace domivex::server
