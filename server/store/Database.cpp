#include "store/Database.h"

#include <sqlite3.h>
#include <unistd.h>

#include "Limits.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <utility>

namespace domivex::server {

namespace {

// Version 1: accounts, plans (ordered by id: a save gets a new id, so the
// latest save lists last) and suggestions.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  name BLOB NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE plans (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  title BLOB NOT NULL,
  content BLOB NOT NULL,
  saved_at INTEGER NOT NULL,
  UNIQUE (account_id, title)
);
CREATE INDEX plans_by_account ON plans (account_id, id);
CREATE TABLE suggestions (
  id INTEGER PRIMARY KEY,
  product TEXT NOT NULL,
  contact TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Version 2: each account keeps the number of its plans, so that a save of a
// new title checks the plan limit without counting the account's plans.
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE accounts ADD COLUMN plan_count INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET plan_count = (SELECT COUNT(*) FROM plans WHERE plans.account_id = accounts.id);
)sql";

// Version 3: the addresses each account has signed in from lately, which get
// attempts of their own when the account is being guessed at.
constexpr const char* kSchemaV3 = R"sql(
CREATE TABLE known_addresses (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  address BLOB NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (account_id, address)
) WITHOUT ROWID;
)sql";

struct Migration {
  int version;
  const char* sql;
};
constexpr Migration kMigrations[] = {{1, kSchemaV1}, {2, kSchemaV2}, {3, kSchemaV3}};
static_assert(kMigrations[std::size(kMigrations) - 1].version == CDatabase::kSchemaVersion);

// Release numbers, apart from the versioned schema: created where missing by
// whichever program version first needs them, and read by no other table.
constexpr const char* kReleaseTable = R"sql(
CREATE TABLE IF NOT EXISTS release_numbers (
  content TEXT PRIMARY KEY,
  number INTEGER NOT NULL UNIQUE,
  numbered_at INTEGER NOT NULL
);
)sql";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

DatabaseError::Kind KindOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return DatabaseError::Kind::CannotWrite;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DatabaseError::Kind::Busy;
    default:
      return DatabaseError::Kind::Failed;
  }
}

[[noreturn]] void Fail(sqlite3* db, int rc) {
  throw DatabaseError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), KindOf(db ? sqlite3_extended_errcode(db) : rc));
}

}  // namespace

// A prepared statement borrowed from its connection's cache; reset on scope exit.
class CStatement {
 public:
  CStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~CStatement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  // Binds bytes as a blob. The bytes must outlive the statement's use.
  CStatement& Blob(int index, std::string_view bytes) {
    // A null pointer would bind NULL instead of an empty blob.
    Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_STATIC));
    return *this;
  }
  CStatement& Text(int index, std::string_view text) {
    Check(
        sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
  }
  CStatement& Int(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // True when a row is ready, false when the statement has finished.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc);
  }
  std::string ColumnBytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  void AppendColumnBytes(int column, std::string& out) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data) out.append(static_cast<const char*>(data), static_cast<size_t>(size));
  }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) Fail(db_, rc);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One SQLite connection with its prepared statements, used by one thread at a time.
class CConnection {
 public:
  explicit CConnection(const std::string& path) {
    // Allocation statistics take a process-wide mutex on every malloc, which
    // the reading threads would contend on; nothing here reads them.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DatabaseError("cannot open " + path + ": " + message, KindOf(rc));
    }
    // Only another program on the same file can hold a lock (our writes all
    // come from one thread): wait a while for it.
    sqlite3_busy_timeout(db_, static_cast<int>(limits::kLockWait.count()));
    Exec("PRAGMA foreign_keys = ON");
  }
  ~CConnection() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
  }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // `sql` must be a string literal: its address keys the statement cache.
  CStatement Prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      sqlite3_stmt* stmt = nullptr;
      const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      if (rc != SQLITE_OK) Fail(db_, rc);
      it = statements_.emplace(sql, stmt).first;
    }
    return CStatement(db_, it->second);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw DatabaseError(message, KindOf(sqlite3_extended_errcode(db_)));
    }
  }
  int Changes() const { return sqlite3_changes(db_); }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// BEGIN IMMEDIATE takes the write lock up front, so two writers never deadlock
// on upgrading a read lock; rolled back unless committed.
class CTransaction {
 public:
  explicit CTransaction(CConnection& connection) : connection_(connection) { connection_.Exec("BEGIN IMMEDIATE"); }
  ~CTransaction() {
    if (!done_) sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;
  void Commit() {
    connection_.Exec("COMMIT");
    done_ = true;
  }

 private:
  CConnection& connection_;
  bool done_ = false;
};

}  // namespace

CDatabase::CLease::CLease(CDatabase& db) : db_(db) {
  if (db_.readOnly_) {
    turn_ = std::unique_lock<std::mutex>(db_.readOnlyTurn_);
    connection_ = db_.writer_.get();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(db_.poolMutex_);
    if (!db_.idle_.empty()) {
      owned_ = std::move(db_.idle_.back());
      db_.idle_.pop_back();
    }
  }
  if (!owned_) owned_ = db_.Open();
  connection_ = owned_.get();
}

CDatabase::CLease::~CLease() {
  if (!owned_) return;
  std::lock_guard<std::mutex> lock(db_.poolMutex_);
  db_.idle_.push_back(std::move(owned_));
}

CDatabase::CDatabase(std::string path, size_t writeQueue, size_t maxBatch)
    : path_(std::move(path)), cache_(limits::kReadCacheBytes), writes_(writeQueue, maxBatch) {
  std::unique_ptr<CConnection> first = Open();
  if (sqlite3_db_readonly(first->Handle(), "main") == 1) {
    throw DatabaseError(path_ + " can only be read", DatabaseError::Kind::CannotWrite);
  }
  {
    CStatement mode = first->Prepare("PRAGMA journal_mode = WAL");
    if (!mode.Step() || mode.ColumnBytes(0) != "wal") throw DatabaseError("cannot switch " + path_ + " to WAL mode");
  }
  Migrate(*first);
  first->Exec(kReleaseTable);
  // A file that opens but refuses a write lock is found now, not at the first save.
  first->Exec("BEGIN IMMEDIATE");
  first->Exec("COMMIT");
  writer_ = std::move(first);
  writes_.Start([this](std::vector<WriteJob*>& batch) { RunBatch(batch); });
}

CDatabase::CDatabase(std::string path, ReadOnly) : path_(std::move(path)), readOnly_(true), cache_(limits::kReadCacheBytes), writes_(1, 1) {
  if (::access(path_.c_str(), F_OK) != 0) throw DatabaseError(path_ + " does not exist", DatabaseError::Kind::CannotWrite);
  writer_ = Open();
  // Exclusive locking keeps the WAL index in memory: no -shm file to create on a full disk.
  writer_->Exec("PRAGMA locking_mode = EXCLUSIVE");
  CStatement query = writer_->Prepare("PRAGMA user_version");
  query.Step();
  const int version = static_cast<int>(query.ColumnInt(0));
  if (version != kSchemaVersion) {
    throw DatabaseError(path_ + " has schema version " + std::to_string(version) + ", this program reads only " +
                        std::to_string(kSchemaVersion) + " without writing");
  }
}

CDatabase::~CDatabase() { writes_.Stop(); }

void CDatabase::Write(std::function<void(CConnection&)> apply) {
  if (readOnly_) {
    throw DatabaseError(path_ + " is open read-only: the data folder had no room at the start",
                        DatabaseError::Kind::CannotWrite);
  }
  writes_.Submit(std::move(apply));
}

std::unique_ptr<CConnection> CDatabase::Open() { return std::make_unique<CConnection>(path_); }

void CDatabase::Migrate(CConnection& connection) {
  CTransaction transaction(connection);
  int version;
  {
    CStatement query = connection.Prepare("PRAGMA user_version");
    query.Step();
    version = static_cast<int>(query.ColumnInt(0));
  }
  if (version > kSchemaVersion) {
    throw DatabaseError(path_ + " has schema version " + std::to_string(version) + ", newer than this program's " +
                        std::to_string(kSchemaVersion));
  }
  for (const Migration& step : kMigrations) {
    if (step.version <= version) continue;
    connection.Exec(step.sql);
    // PRAGMA takes no bound parameters; the value is our own constant.
    connection.Exec(("PRAGMA user_version = " + std::to_string(step.version)).c_str());
  }
  transaction.Commit();
}

// A file that was deleted or replaced while open still takes writes, into a
// file nobody will ever open again: every change would be acknowledged and
// lost at the next start. Checked before each batch (one stat call).
void CDatabase::CheckFileInPlace() {
  int moved = 0;
  const int rc = sqlite3_file_control(writer_->Handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (rc == SQLITE_OK && moved == 0) return;
  if (!movedReported_) {
    movedReported_ = true;
    std::fprintf(stderr, "qdserver: %s was deleted or replaced while in use; no change is taken until qdserver "
                         "is restarted with the right file\n", path_.c_str());
  }
  throw DatabaseError(path_ + " was deleted or replaced while in use", DatabaseError::Kind::CannotWrite);
}

// Each change runs in a savepoint of one shared transaction: a change that
// fails (a refused insert) is undone alone; if the transaction itself is lost
// (a full disk undoes it whole), the changes are run again one by one.
void CDatabase::RunBatch(std::vector<WriteJob*>& batch) {
  CConnection& connection = *writer_;
  try {
    CheckFileInPlace();
  } catch (const DatabaseError&) {
    for (WriteJob* job : batch) job->error = std::current_exception();
    return;
  }
  if (batch.size() == 1) {
    RunAlone(*batch.front());
    return;
  }
  try {
    connection.Exec("BEGIN IMMEDIATE");
  } catch (const DatabaseError&) {
    for (WriteJob* job : batch) job->error = std::current_exception();
    return;
  }
  bool lost = false;
  for (WriteJob* job : batch) {
    const size_t mark = changes_.size();
    try {
      connection.Exec("SAVEPOINT change");
      job->apply(connection);
      connection.Exec("RELEASE change");
    } catch (...) {
      DropChanges(mark);
      if (sqlite3_get_autocommit(connection.Handle())) {
        lost = true;
        break;
      }
      job->error = std::current_exception();
      sqlite3_exec(connection.Handle(), "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr);
    }
  }
  if (!lost) {
    try {
      connection.Exec("COMMIT");
      CountCommit();
      PublishChanges();
      return;
    } catch (const DatabaseError&) {
      sqlite3_exec(connection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  DropChanges(0);
  // Nothing of the batch was kept: each change gets its own transaction.
  for (WriteJob* job : batch) {
    job->error = nullptr;
    RunAlone(*job);
  }
}

void CDatabase::RunAlone(WriteJob& job) {
  CConnection& connection = *writer_;
  try {
    CTransaction transaction(connection);
    job.apply(connection);
    transaction.Commit();
    CountCommit();
  } catch (const DatabaseError& error) {
    DropChanges(0);
    job.error = std::current_exception();
    if (error.kind() == DatabaseError::Kind::CannotWrite) MakeRoomInLog();
    return;
  } catch (...) {
    DropChanges(0);
    job.error = std::current_exception();
    return;
  }
  PublishChanges();
}

void CDatabase::PublishChanges() {
  if (changes_.empty()) return;
  cache_.Committed(changes_);
  changes_.clear();
}

// Changes rolled back: nothing of them is in the file, but the cache forgets
// what they touched all the same, in case a failure hid a partial write.
void CDatabase::DropChanges(size_t from) {
  for (size_t i = from; i < changes_.size(); ++i) cache_.Forget(changes_[i].account, changes_[i].title);
  changes_.resize(from);
}

// Out of room: the log is copied into the file as far as it goes, so that the
// next change can reuse the log from its start instead of growing it. A
// delete then still fits where a save no longer does.
void CDatabase::MakeRoomInLog() {
  sqlite3_wal_checkpoint_v2(writer_->Handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void CDatabase::CountCommit() {
  std::lock_guard<std::mutex> lock(commitsMutex_);
  ++commits_;
}

uint64_t CDatabase::Commits() {
  std::lock_guard<std::mutex> lock(commitsMutex_);
  return commits_;
}

std::optional<CDatabase::Account> CDatabase::FindAccount(std::string_view name) {
  CLease connection(*this);
  CStatement query = connection->Prepare("SELECT id, password_hash FROM accounts WHERE name = ?1");
  query.Blob(1, name);
  if (!query.Step()) return std::nullopt;
  return Account{query.ColumnInt(0), query.ColumnBytes(1)};
}

bool CDatabase::CreateAccount(std::string_view name, std::string_view passwordHash) {
  bool created = false;
  Write([&](CConnection& connection) {
    CStatement insert = connection.Prepare(
        "INSERT INTO accounts (name, password_hash, created_at) VALUES (?1, ?2, ?3) ON CONFLICT (name) DO NOTHING");
    insert.Blob(1, name).Text(2, passwordHash).Int(3, Now());
    insert.Step();
    created = connection.Changes() == 1;
  });
  return created;
}

std::vector<std::string> CDatabase::ListTitles(int64_t accountId) {
  CLease connection(*this);
  CStatement query = connection->Prepare("SELECT title FROM plans WHERE account_id = ?1 ORDER BY id");
  query.Int(1, accountId);
  std::vector<std::string> titles;
  while (query.Step()) titles.push_back(query.ColumnBytes(0));
  return titles;
}

void CDatabase::AppendTitleLines(int64_t accountId, std::string& out) {
  if (const CReadCache::Bytes kept = cache_.Titles(accountId)) {
    out += *kept;
    return;
  }
  const uint64_t ticket = cache_.Ticket();
  auto lines = std::make_shared<std::string>();
  {
    CLease connection(*this);
    CStatement query = connection->Prepare("SELECT title FROM plans WHERE account_id = ?1 ORDER BY id");
    query.Int(1, accountId);
    while (query.Step()) {
      query.AppendColumnBytes(0, *lines);
      *lines += "\r\n";
    }
  }
  out += *lines;
  cache_.KeepTitles(accountId, std::move(lines), ticket);
}

std::optional<std::string> CDatabase::PlanContent(int64_t accountId, std::string_view title) {
  if (const CReadCache::Bytes kept = cache_.Plan(accountId, title)) return *kept;
  const uint64_t ticket = cache_.Ticket();
  std::shared_ptr<const std::string> content;
  {
    CLease connection(*this);
    CStatement query = connection->Prepare("SELECT content FROM plans WHERE account_id = ?1 AND title = ?2");
    query.Int(1, accountId).Blob(2, title);
    if (!query.Step()) return std::nullopt;
    content = std::make_shared<const std::string>(query.ColumnBytes(0));
  }
  cache_.KeepPlan(accountId, title, content, ticket);
  return *content;
}

// One save on the writer's connection; runs inside the writer's transaction.
CDatabase::SaveResult CDatabase::ApplySave(CConnection& connection, int64_t accountId, std::string_view title,
                                           std::string_view content, int maxPlans) {
  bool replaced;
  {
    // Removing and inserting gives the plan a new id, which moves it to the end of the list.
    CStatement remove = connection.Prepare("DELETE FROM plans WHERE account_id = ?1 AND title = ?2");
    remove.Int(1, accountId).Blob(2, title);
    remove.Step();
    replaced = connection.Changes() > 0;
  }
  if (!replaced) {
    CStatement count =
        connection.Prepare("UPDATE accounts SET plan_count = plan_count + 1 WHERE id = ?1 AND plan_count < ?2");
    count.Int(1, accountId).Int(2, maxPlans);
    count.Step();
    if (connection.Changes() == 0) return SaveResult::LimitReached;
  }
  CStatement insert =
      connection.Prepare("INSERT INTO plans (account_id, title, content, saved_at) VALUES (?1, ?2, ?3, ?4)");
  insert.Int(1, accountId).Blob(2, title).Blob(3, content).Int(4, Now());
  insert.Step();
  changes_.push_back({accountId, std::string(title), false});
  return replaced ? SaveResult::Replaced : SaveResult::Created;
}

CDatabase::SaveResult CDatabase::SavePlan(int64_t accountId, std::string_view title, std::string_view content,
                                          int maxPlans) {
  SaveResult result = SaveResult::Created;
  Write([&](CConnection& connection) { result = ApplySave(connection, accountId, title, content, maxPlans); });
  return result;
}

bool CDatabase::SavePlanLater(int64_t accountId, std::string title, std::string content, int maxPlans,
                              SaveDone done) {
  if (readOnly_) return false;
  struct Save {
    std::string title;
    std::string content;
    SaveResult result = SaveResult::Created;
  };
  auto save = std::make_shared<Save>();
  save->title = std::move(title);
  save->content = std::move(content);
  writes_.SubmitLater(
      [this, save, accountId, maxPlans](CConnection& connection) {
        save->result = ApplySave(connection, accountId, save->title, save->content, maxPlans);
      },
      [save, done = std::move(done)](std::exception_ptr error) { done(save->result, error); });
  return true;
}

bool CDatabase::DeletePlan(int64_t accountId, std::string_view title) {
  bool deleted = false;
  Write([&](CConnection& connection) {
    {
      CStatement remove = connection.Prepare("DELETE FROM plans WHERE account_id = ?1 AND title = ?2");
      remove.Int(1, accountId).Blob(2, title);
      remove.Step();
      deleted = connection.Changes() > 0;
    }
    if (deleted) {
      CStatement count = connection.Prepare("UPDATE accounts SET plan_count = plan_count - 1 WHERE id = ?1");
      count.Int(1, accountId);
      count.Step();
      changes_.push_back({accountId, std::string(title), true});
    }
  });
  return deleted;
}

bool CDatabase::AddSuggestion(std::string_view product, std::string_view contact, std::string_view text,
                              int maxSuggestions) {
  bool stored = false;
  Write([&](CConnection& connection) {
    {
      CStatement count = connection.Prepare("SELECT COUNT(*) FROM suggestions");
      count.Step();
      if (count.ColumnInt(0) >= maxSuggestions) return;
    }
    CStatement insert =
        connection.Prepare("INSERT INTO suggestions (product, contact, body, created_at) VALUES (?1, ?2, ?3, ?4)");
    insert.Text(1, product).Text(2, contact).Text(3, text).Int(4, Now());
    insert.Step();
    stored = true;
  });
  return stored;
}

std::optional<int64_t> CDatabase::AddressSeen(int64_t accountId, std::string_view address) {
  CLease connection(*this);
  CStatement query =
      connection->Prepare("SELECT last_seen FROM known_addresses WHERE account_id = ?1 AND address = ?2");
  query.Int(1, accountId).Blob(2, address);
  if (!query.Step()) return std::nullopt;
  return query.ColumnInt(0);
}

void CDatabase::NoteAddress(int64_t accountId, std::string_view address, int64_t when, int64_t forgetBefore) {
  if (readOnly_) return;
  auto kept = std::make_shared<std::string>(address);
  try {
    writes_.SubmitLater(
        [accountId, kept, when, forgetBefore](CConnection& connection) {
          {
            CStatement note = connection.Prepare(
                "INSERT INTO known_addresses (account_id, address, last_seen) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (account_id, address) DO UPDATE SET last_seen = MAX(last_seen, excluded.last_seen)");
            note.Int(1, accountId).Blob(2, *kept).Int(3, when);
            note.Step();
          }
          CStatement forget = connection.Prepare("DELETE FROM known_addresses WHERE account_id = ?1 AND last_seen < ?2");
          forget.Int(1, accountId).Int(2, forgetBefore);
          forget.Step();
        },
        [](std::exception_ptr) {});
  } catch (const DatabaseError&) {
    // A full queue: the note is only lost.
  }
}

namespace {

struct ReleaseRows {
  std::optional<std::uint64_t> known;
  std::optional<std::uint64_t> highest;
};

ReleaseRows ReadReleaseRows(CConnection& connection, std::string_view content) {
  ReleaseRows rows;
  {
    CStatement query = connection.Prepare("SELECT number FROM release_numbers WHERE content = ?1");
    query.Text(1, content);
    if (query.Step()) rows.known = static_cast<std::uint64_t>(query.ColumnInt(0));
  }
  CStatement top = connection.Prepare("SELECT COUNT(*), COALESCE(MAX(number), 0) FROM release_numbers");
  if (top.Step() && top.ColumnInt(0) > 0) rows.highest = static_cast<std::uint64_t>(top.ColumnInt(1));
  return rows;
}

}  // namespace

ReleaseNumber CDatabase::NumberRelease(const ReleaseNumberQuery& query) {
  // Contents numbered before need no write: a restart, or a file that was
  // changed and changed back, costs the writer nothing; a full disk still serves them.
  {
    CLease connection(*this);
    bool table = true;
    {
      CStatement exists =
          connection->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'release_numbers'");
      table = exists.Step();
    }
    if (table) {
      const ReleaseRows rows = ReadReleaseRows(*connection, query.content);
      const ReleaseNumber kept = DecideReleaseNumber(query, rows.known, rows.highest);
      if (!kept.fresh) return kept;
    }
  }
  ReleaseNumber decided;
  Write([&](CConnection& connection) {
    const ReleaseRows rows = ReadReleaseRows(connection, query.content);
    decided = DecideReleaseNumber(query, rows.known, rows.highest);
    if (!decided.fresh) return;
    CStatement store = connection.Prepare(
        "INSERT INTO release_numbers (content, number, numbered_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (content) DO UPDATE SET number = excluded.number, numbered_at = excluded.numbered_at");
    store.Text(1, query.content).Int(2, static_cast<int64_t>(decided.number)).Int(3, Now());
    store.Step();
  });
  return decided;
}

}  // namespace domivex::server
