#pragma once
// A real qdserver process on a free loopback port, raw HTTP exchanges with it,
// and the plan requests built the way the client builds them.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace servertest {

struct HttpReply {
  int status = 0;    // 0 when no status line arrived
  std::string head;  // status line and headers
  std::string body;
  std::string raw;  // everything received
  // The first header of that name (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
};

// Connects to 127.0.0.1:port, sends `request` as it is, reads until the server
// closes (or 30 s pass) and splits the reply.
HttpReply Exchange(int port, std::string_view request);
// A connection to 127.0.0.1:port from `source` (a 127.x.x.x address), or -1.
int ConnectFrom(int port, const char* source);
// A connection from `source` that has been answered once and is kept alive,
// so the server surely counts it against its caps; -1 when it was refused.
int HeldConnection(int port, const char* source);
HttpReply Get(int port, std::string_view target);
HttpReply Post(int port, std::string_view target, std::string_view body,
               std::string_view contentType = "application/x-www-form-urlencoded");

// The store every qdserver of these tests uses. SQLite in the data folder,
// unless DOMIVEX_TEST_POSTGRES names the folder of a running throwaway
// PostgreSQL cluster (scripts/pg_cluster.sh): then each data folder has a
// database of its own there, dropped when the test program ends.
bool UsingPostgres();
// The connection string of the data folder's database (created when missing).
std::string PostgresFor(const std::string& dataFolder);
// The rows of `sql` against the data folder's store, each value as text.
std::vector<std::vector<std::string>> StoreRows(const std::string& dataFolder, const std::string& sql);
// The first value of the first row, or empty.
std::string StoreValue(const std::string& dataFolder, const std::string& sql);
// Runs statements against the data folder's store; false with the message in `error`.
bool StoreExec(const std::string& dataFolder, const std::string& sql, std::string* error = nullptr);

// qdserver on 127.0.0.1, port 0, with its data in `dataFolder`; standard error
// goes to a log file beside it.
class QdServerProcess {
 public:
  explicit QdServerProcess(const std::string& dataFolder, std::vector<std::string> extraArgs = {});
  ~QdServerProcess();
  QdServerProcess(const QdServerProcess&) = delete;
  QdServerProcess& operator=(const QdServerProcess&) = delete;

  int port() const { return port_; }  // 0 on a Unix socket
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; the exit status (128 + signal when killed), -1 on timeout.
  int Stop();
  // What the server wrote to standard error so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logPath_;
};

// The plan script's address and the client's encoding of its fields.
inline constexpr std::string_view kScript = "/vantle/qd_si.asp";
std::string EncodedCredentials(std::string_view account, std::string_view password);
std::string ListTarget(std::string_view account, std::string_view password);
std::string GetTarget(std::string_view account, std::string_view password, std::string_view title);
std::string DeleteTarget(std::string_view account, std::string_view password, std::string_view title);
std::string SaveBody(std::string_view account, std::string_view password, std::string_view title,
                     std::string_view content);
// A title of the client's form: name#room info#task_<20 digits>#.
std::string Title(std::string_view gbkName, int number);

// A plan-script reply read as the client reads it.
struct PlanReply {
  bool complete = false;  // holds [END]
  int code = -1;
  std::string message;
  std::vector<std::string> titles;
  bool hasContent = false;
  std::string content;  // the bytes strictly between the content marks
};
PlanReply ReadPlanReply(const std::string& body);

// Signs up through the web form with UTF-8 fields; the reply page.
HttpReply SignUp(int port, std::string_view account, std::string_view password);
// The same from `source` (a 127.x.x.x address): sign-ups are limited per address.
HttpReply SignUpFrom(int port, const char* source, std::string_view account, std::string_view password);

}  // namespace servertest
