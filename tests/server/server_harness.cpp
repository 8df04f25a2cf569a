/*
 * Runs qdserver as a child process, exchanges raw HTTP bytes with it over loopback sockets and
 * reads or changes its store directly. Requests are finished strings that go out through a socket,
 * and Split turns whatever came back into an HttpReply; the target and body builders only produce
 * such strings. DOMIVEX_TEST_POSTGRES decides between SQLite and PostgreSQL for both the started
 * server and the store queries. Both sides derive the store from the data folder's text, so a test
 * must pass the same spelling of the path to each. Databases made on the way are noted in one
 * global set and dropped when the program ends.
 */
#include "server/server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "plans/TagFile.h"

extern char** environ;

namespace servertest {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is only defined for values of unsigned char and EOF, so bytes above 127 need the
    // cast where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Works on whatever arrived: without a blank line everything counts as head and the body stays
// empty.
HttpReply Split(std::string raw) {
  HttpReply reply;
  reply.raw = std::move(raw);
  const size_t headEnd = reply.raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    reply.head = reply.raw;
  } else {
    reply.head = reply.raw.substr(0, headEnd);
    reply.body = reply.raw.substr(headEnd + 4);
  }
  // "HTTP/1.1 " takes 9 characters, so the code starts at index 9, and 12 characters are the least
  // that hold its three digits. Anything else leaves the status at 0.
  if (reply.head.starts_with("HTTP/1.") && reply.head.size() >= 12) reply.status = std::atoi(reply.head.c_str() + 9);
  const std::string length = reply.Header("Content-Length");
  if (!length.empty()) {
    // Bytes past the declared length leave the body but stay in raw: with Content-Length 5 and 8
    // bytes received, the body keeps 5. A body shorter than declared is left short, so a test can
    // still notice it.
    const size_t n = std::strtoull(length.c_str(), nullptr, 10);
    if (reply.body.size() > n) reply.body.resize(n);
  }
  return reply;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  // Starting at the first line end skips the status line, which is therefore not taken for a
  // header.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line =
        std::string_view(head).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    // Only the text before the first colon is compared, so a value with colons of its own, such as
    // an address with a port, comes back whole.
    if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    // Split cuts the head before the blank line, so the last header has no line end after it; end
    // is then npos and the loop stops.
    pos = end;
  }
  return {};
}

HttpReply Exchange(int port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // The limit holds for each blocking call, so a server that says nothing ends the read loop after
  // 30 s and does not hang the test.
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  // A server that refuses early may stop reading; sending errors are not the test's concern.
  size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the server has closed would raise SIGPIPE and end the test program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[65536];
  while (true) {
    // Zero means the server closed, a negative value a timeout or a reset. Either way the bytes
    // received so far are parsed; none at all gives status 0.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return Split(std::move(raw));
}

HttpReply Get(int port, std::string_view target) {
  // "Connection: close" makes the server end the connection, and that is what ends the read loop
  // in Exchange. The target goes in unchanged, so the caller must have percent-encoded it.
  return Exchange(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

HttpReply Post(int port, std::string_view target, std::string_view body, std::string_view contentType) {
  std::string request = "POST " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(contentType) +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  return Exchange(port, request);
}

namespace {

// The cluster's own connection string, from the file pg_cluster.sh leaves beside it.
std::string ClusterConninfo() {
  const char* folder = std::getenv("DOMIVEX_TEST_POSTGRES");
  if (!folder || !*folder) return {};
  std::ifstream in(std::string(folder) + "/conninfo");
  std::string line;
  std::getline(in, line);
  // A named folder with a missing or empty conninfo file is an error; falling back to an empty
  // string would hide a cluster that is not running.
  if (line.empty()) throw std::runtime_error(std::string("no PostgreSQL cluster in ") + folder);
  return line;
}

std::string DatabaseName(const std::string& dataFolder) {
  // The leading letter is needed because an unquoted SQL name cannot begin with a digit. The
  // process id keeps test programs apart that run at once on the same cluster, while inside one
  // program the same folder text gives the same name.
  return "t" + std::to_string(std::hash<std::string>{}(dataFolder)) + "_" + std::to_string(::getpid());
}

// Drops this program's databases when it ends (every qdserver is stopped by then).
struct CreatedDatabases {
  std::mutex mutex;
  std::set<std::string> names;
  ~CreatedDatabases() {
    // A program that made no database connects to nothing here.
    if (names.empty()) return;
    PGconn* admin = PQconnectdb(ClusterConninfo().c_str());
    for (const std::string& name : names) {
      // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
      PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
    }
    PQfinish(admin);
  }
};
// The clean-up hangs on the destructor of this global, so it runs at a normal exit; after a crash
// or _exit the databases stay in the cluster.
CreatedDatabases gCreated;

// Holds one connection for a scope, so that a throw on a failed query still closes it. It must not
// be copied, since both copies would finish the same connection.
struct PgConnection {
  explicit PgConnection(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(conn));
  }
  ~PgConnection() { PQfinish(conn); }
  PGconn* conn;
};

}  // namespace

int ConnectFrom(int port, const char* source) {
  // Close-on-exec keeps a held connection out of a qdserver spawned later; the child's copy would
  // keep it open after the test has closed its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding first fixes the address the server sees as the client's, which lets one machine act as
  // several clients. The local port stays 0, so the system picks one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int HeldConnection(int port, const char* source) {
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return -1;
  // A reply to HEAD has no body, so the blank line ends it and nothing is left unread on the
  // connection. HTTP/1.1 keeps a connection open unless told otherwise, hence no Connection header
  // here. The caller owns the returned descriptor and must close it.
  const std::string head = "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (raw.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both lead back to the deadline check, so the wait stays
    // near 10 s.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  // Another status, a close without an answer and a passed deadline all count as refused.
  if (!raw.starts_with("HTTP/1.1 200")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool UsingPostgres() {
  const char* folder = std::getenv("DOMIVEX_TEST_POSTGRES");
  // The same condition as in ClusterConninfo, so when this holds that function returns a string or
  // throws.
  return folder && *folder;
}

std::string PostgresFor(const std::string& dataFolder) {
  const std::string cluster = ClusterConninfo();
  const std::string name = DatabaseName(dataFolder);
  // The lock is held while the database is being created, so a second thread asking for the same
  // folder gets its string only after the creation has ended. Later calls find the name in the set
  // and create nothing.
  std::lock_guard<std::mutex> lock(gCreated.mutex);
  if (gCreated.names.insert(name).second) {
    PgConnection admin(cluster);
    // The name is ours (digits and letters), so it can go into the statement as it is.
    PGresult* result = PQexec(admin.conn, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // The text belongs to the result, so it is copied before PQclear frees it.
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) throw std::runtime_error("cannot create database " + name + ": " + message);
  }
  // A later dbname overrides the cluster's own.
  return cluster + " dbname=" + name;
}

std::vector<std::vector<std::string>> StoreRows(const std::string& dataFolder, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (UsingPostgres()) {
    PgConnection db(PostgresFor(dataFolder));
    PGresult* result = PQexec(db.conn, sql.c_str());
    // Only a statement that returns rows passes: an UPDATE without RETURNING gives
    // PGRES_COMMAND_OK and throws here. StoreExec takes such statements.
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      const std::string message = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error(sql + ": " + message);
    }
    for (int row = 0; row < PQntuples(result); ++row) {
      rows.emplace_back();
      // PQgetvalue gives an empty string for NULL, and the SQLite branch does the same by hand, so
      // tests read NULL alike from both stores.
      for (int column = 0; column < PQnfields(result); ++column) rows.back().emplace_back(PQgetvalue(result, row, column));
    }
    PQclear(result);
    return rows;
  }
  sqlite3* db = nullptr;
  const std::string path = dataFolder + "/qdserver.db";
  // Opening read-only also means that a missing file is an error and is not created empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle has to be closed
    // too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  // The running server may hold a lock on the file; this waits up to 10 s for it where SQLite
  // would otherwise report busy at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    rows.emplace_back();
    for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
      // The pointer lasts only until the next step or finalize, so the text is copied into the row
      // at once.
      const unsigned char* text = sqlite3_column_text(stmt, column);
      rows.back().emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string StoreValue(const std::string& dataFolder, const std::string& sql) {
  const std::vector<std::vector<std::string>> rows = StoreRows(dataFolder, sql);
  // An empty result can mean no row, NULL or an empty text; a test that must tell them apart needs
  // StoreRows or a count.
  return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

bool StoreExec(const std::string& dataFolder, const std::string& sql, std::string* error) {
  std::string message;
  bool ok = false;
  if (UsingPostgres()) {
    PgConnection db(PostgresFor(dataFolder));
    // PQexec runs several statements in one string as a single transaction unless they contain
    // their own BEGIN or COMMIT, while sqlite3_exec commits them one by one. After a failure
    // midway, the earlier ones are undone here but kept in SQLite.
    PGresult* result = PQexec(db.conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    message = PQresultErrorMessage(result);
    PQclear(result);
  } else {
    sqlite3* db = nullptr;
    char* text = nullptr;
    ok = sqlite3_open_v2((dataFolder + "/qdserver.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
         sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
         sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &text) == SQLITE_OK;
    // text is set only when sqlite3_exec itself fails; for a failed open the handle has the
    // message, so it must be read before the close. SQLite has a text for success as well, so
    // callers judge by the return value, not by an empty message.
    message = text ? text : sqlite3_errmsg(db);
    sqlite3_free(text);
    sqlite3_close(db);
  }
  if (error) *error = message;
  return ok;
}

QdServerProcess::QdServerProcess(const std::string& dataFolder, std::vector<std::string> extraArgs) {
  logPath_ = dataFolder + ".log";
  // Port 0 lets the system choose a free port, so test programs can run side by side; the real
  // number is read from the server's first line below.
  std::vector<std::string> args = {QDSERVER_PATH, "--listen", "127.0.0.1:0", "--data", dataFolder};
  // A test that names the database itself (two instances on one) keeps it.
  const bool ownDatabase = std::find(extraArgs.begin(), extraArgs.end(), "--postgres") != extraArgs.end();
  if (UsingPostgres() && !ownDatabase) {
    args.push_back("--postgres");
    args.push_back(PostgresFor(dataFolder));
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until posix_spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in order: the write end has to become standard output
  // before both original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  // Appending keeps the output of an earlier server on the same data folder, so after a restart
  // Log() returns both runs.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int rc = posix_spawn(&pid_, QDSERVER_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("cannot start " + std::string(QDSERVER_PATH));
  }

  // The first line names the port: "qdserver listening on 127.0.0.1:PORT".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    // Reading single bytes stops right at the line end. If the server exits before printing it,
    // read returns 0 and the loop ends early, which works only because the parent has closed its
    // own write end above.
    if (::read(pipeFds[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(pipeFds[0]);
  const std::string prefix = "qdserver listening on 127.0.0.1:";
  if (line.starts_with(prefix)) port_ = std::atoi(line.c_str() + prefix.size());
  // On a Unix socket (--listen unix:PATH) there is no port to name.
  const bool onSocket = line.starts_with("qdserver listening on unix:");
  if (port_ <= 0 && !onSocket) {
    // The destructor does not run when a constructor throws, so the child must be ended here.
    // Stopping first also means the log is read after the server wrote its last words.
    Stop();
    throw std::runtime_error("qdserver did not start; it said: " + line + "\n" + Log());
  }
}

QdServerProcess::~QdServerProcess() {
  if (pid_ > 0) Stop();
}

int QdServerProcess::Stop() {
  // kill with -1 would signal every process this user may reach, so a server already stopped must
  // not get past this line. It also makes a second Stop harmless.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (true) {
    // WNOHANG returns at once, which leaves room for the deadline check every 20 ms; the
    // successful call also reaps the child.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // A server ended by signal 11 gives 139, so a crash cannot be mistaken for exit status 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string QdServerProcess::Log() const { return testutil::ReadBytes(logPath_); }

std::string EncodedCredentials(std::string_view account, std::string_view password) {
  using domivex::PercentEncode;
  using domivex::ScrambleText;
  // Scrambling comes first and percent-encoding last, because a form parser undoes the
  // percent-encoding before anything else looks at the value.
  return "n=" + PercentEncode(ScrambleText(account)) + "&p=" + PercentEncode(ScrambleText(password));
}

std::string ListTarget(std::string_view account, std::string_view password) {
  return std::string(kScript) + "?f=qd_get_list&" + EncodedCredentials(account, password);
}

std::string GetTarget(std::string_view account, std::string_view password, std::string_view title) {
  // The title is percent-encoded but not scrambled, unlike the credentials; its # marks would
  // otherwise begin a fragment in the address.
  return std::string(kScript) + "?f=qd_get&" + EncodedCredentials(account, password) +
         "&t=" + domivex::PercentEncode(title);
}

std::string DeleteTarget(std::string_view account, std::string_view password, std::string_view title) {
  return std::string(kScript) + "?f=qd_del&" + EncodedCredentials(account, password) +
         "&t=" + domivex::PercentEncode(title);
}

std::string SaveBody(std::string_view account, std::string_view password, std::string_view title,
                     std::string_view content) {
  return "f=qd_save&" + EncodedCredentials(account, password) + "&t=" + domivex::PercentEncode(title) +
         "&c=" + domivex::PercentEncode(content);
}

std::string Title(std::string_view gbkName, int number) {
  char id[32];
  // The 14 fixed digits and 6 padded ones make the 20 of a title's id: number 4 gives
  // task_20240305093005000004. Numbers from 0 to 999999 keep that length.
  std::snprintf(id, sizeof id, "task_20240305093005%06d", number);
  return std::string(gbkName) + "#" + testutil::G("3室2厅1橱2卫") + "#" + id + "#";
}

PlanReply ReadPlanReply(const std::string& body) {
  PlanReply reply;
  reply.complete = body.find("[END]") != std::string::npos;
  domivex::CTagFile file;
  file.SetText(body);
  const std::string code = file.GetValue("[RET_NUM]");
  // atoi of an empty text would give 0, the same as a reply that really carries code 0, so a
  // missing code becomes -1.
  reply.code = code.empty() ? -1 : std::atoi(code.c_str());
  reply.message = file.GetValue("[RET_MSG]");
  reply.titles = file.GetBlock("[QD_PLAN_LIST_BEGIN]", "[QD_PLAN_LIST_END]", 100000);
  const size_t begin = body.find("[CONTENT_BEGIN]");
  if (begin != std::string::npos && begin != 0) {
    // The content is cut from the body itself and not read through CTagFile, so its bytes stay
    // exactly as sent. Without an end mark hasContent stays false, which tells a cut reply from an
    // empty plan.
    const size_t start = begin + std::string_view("[CONTENT_BEGIN]").size();
    const size_t end = body.find("[CONTENT_END]", start);
    if (end != std::string::npos) {
      reply.hasContent = true;
      reply.content = body.substr(start, end - start);
    }
  }
  return reply;
}

HttpReply SignUpFrom(int port, const char* source, std::string_view account, std::string_view password) {
  const std::string body =
      "account=" + domivex::PercentEncode(account) + "&password=" + domivex::PercentEncode(password);
  const std::string request =
      "POST /mynet/?reg HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // Exchange leaves the source address to the system, so this sign-up opens its own connection; if
  // that fails, the reply has status 0.
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[16384];
  // One deadline covers the whole reply here, while Exchange limits each call separately.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return Split(std::move(raw));
}

HttpReply SignUp(int port, std::string_view account, std::string_view password) {
  return Post(port, "/mynet/?reg",
              "account=" + domivex::PercentEncode(account) + "&password=" + domivex::PercentEncode(password));
}

}  // namespace servertest
