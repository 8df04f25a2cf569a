#include "store/PgStorage.h"

#include <libpq-fe.h>

#include "Limits.h"
#include "accounts/RateLimiter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

namespace domivex::server {

namespace {

// Version 1: the same meaning as the SQLite schema. Plans list in the order
// of their last save (saved_seq). A save of an existing title updates its row
// in place: no indexed column changes, so PostgreSQL keeps the new version on
// the same page and the account's index entries do not pile up dead ones
// when a user saves one plan again and again. Every change that must hold
// across instances locks its account row first, so the saves of one account
// queue up on any instance and the plan count cannot be outrun.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name bytea NOT NULL UNIQUE,
  password_hash text NOT NULL,
  created_at bigint NOT NULL
);
CREATE SEQUENCE plan_saves;
CREATE TABLE plans (
  account_id bigint NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  title bytea NOT NULL,
  content bytea NOT NULL,
  saved_seq bigint NOT NULL,
  saved_at bigint NOT NULL,
  PRIMARY KEY (account_id, title)
) WITH (fillfactor = 70);
CREATE TABLE suggestions (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  product bytea NOT NULL,
  contact bytea NOT NULL,
  body bytea NOT NULL,
  created_at bigint NOT NULL
);
-- 0 created, 1 replaced, 2 refused at the limit.
CREATE FUNCTION domivex_save_plan(p_account bigint, p_title bytea, p_content bytea, p_max integer, p_now bigint)
RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM accounts WHERE id = p_account FOR UPDATE;
  UPDATE plans SET content = p_content, saved_seq = nextval('plan_saves'), saved_at = p_now
    WHERE account_id = p_account AND title = p_title;
  IF FOUND THEN
    RETURN 1;
  END IF;
  IF (SELECT count(*) FROM plans WHERE account_id = p_account) >= p_max THEN
    RETURN 2;
  END IF;
  INSERT INTO plans (account_id, title, content, saved_seq, saved_at)
    VALUES (p_account, p_title, p_content, nextval('plan_saves'), p_now);
  RETURN 0;
END $$;
CREATE FUNCTION domivex_delete_plan(p_account bigint, p_title bytea)
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM accounts WHERE id = p_account FOR UPDATE;
  DELETE FROM plans WHERE account_id = p_account AND title = p_title;
  RETURN FOUND;
END $$;
-- The cap is counted under a transaction lock of its own, so two instances cannot both pass it.
CREATE FUNCTION domivex_add_suggestion(p_product bytea, p_contact bytea, p_body bytea, p_max integer, p_now bigint)
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_advisory_xact_lock(7305301);
  IF (SELECT count(*) FROM suggestions) >= p_max THEN
    RETURN false;
  END IF;
  INSERT INTO suggestions (product, contact, body, created_at) VALUES (p_product, p_contact, p_body, p_now);
  RETURN true;
END $$;
)sql";

// Version 2: the attempt limits of every instance (failed sign-ins, sign-ups,
// suggestions) in one place, so that they hold for the whole site. Unlogged:
// they need no durability, and a database crash only forgives some attempts.
// Times are the database's own, the one clock all instances share.
constexpr const char* kSchemaV2 = R"sql(
CREATE UNLOGGED TABLE rate_buckets (
  kind text NOT NULL,
  key bytea NOT NULL,
  tokens double precision NOT NULL,
  updated double precision NOT NULL,
  PRIMARY KEY (kind, key)
);
)sql";

// Version 3: each account keeps the number of its plans, so that a save of a
// new title checks the plan limit without counting the account's plans. The
// functions are replaced in place: instances still running the older program
// call them too, and keep the count right until they are upgraded.
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE accounts ADD COLUMN plan_count integer NOT NULL DEFAULT 0;
UPDATE accounts SET plan_count = (SELECT count(*) FROM plans WHERE plans.account_id = accounts.id);
CREATE OR REPLACE FUNCTION domivex_save_plan(p_account bigint, p_title bytea, p_content bytea, p_max integer, p_now bigint)
RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM accounts WHERE id = p_account FOR UPDATE;
  UPDATE plans SET content = p_content, saved_seq = nextval('plan_saves'), saved_at = p_now
    WHERE account_id = p_account AND title = p_title;
  IF FOUND THEN
    RETURN 1;
  END IF;
  UPDATE accounts SET plan_count = plan_count + 1 WHERE id = p_account AND plan_count < p_max;
  IF NOT FOUND THEN
    RETURN 2;
  END IF;
  INSERT INTO plans (account_id, title, content, saved_seq, saved_at)
    VALUES (p_account, p_title, p_content, nextval('plan_saves'), p_now);
  RETURN 0;
END $$;
CREATE OR REPLACE FUNCTION domivex_delete_plan(p_account bigint, p_title bytea)
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM accounts WHERE id = p_account FOR UPDATE;
  DELETE FROM plans WHERE account_id = p_account AND title = p_title;
  IF NOT FOUND THEN
    RETURN false;
  END IF;
  UPDATE accounts SET plan_count = plan_count - 1 WHERE id = p_account;
  RETURN true;
END $$;
)sql";

// Version 4: the addresses each account has signed in from lately, which get
// attempts of their own when the account is being guessed at; here, so that
// every instance knows them.
constexpr const char* kSchemaV4 = R"sql(
CREATE TABLE known_addresses (
  account_id bigint NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  address bytea NOT NULL,
  last_seen bigint NOT NULL,
  PRIMARY KEY (account_id, address)
);
)sql";

struct Migration {
  int version;
  const char* sql;
};
constexpr Migration kMigrations[] = {{1, kSchemaV1}, {2, kSchemaV2}, {3, kSchemaV3}, {4, kSchemaV4}};
static_assert(kMigrations[std::size(kMigrations) - 1].version == CPgStorage::kSchemaVersion);

// Release numbers, apart from the versioned schema: created where missing by
// whichever program version first needs them, and read by no other table.
constexpr const char* kReleaseTable = R"sql(
CREATE TABLE IF NOT EXISTS release_numbers (
  content text PRIMARY KEY,
  number bigint NOT NULL UNIQUE,
  numbered_at bigint NOT NULL
);
)sql";

// Held while the schema is checked and migrated, so instances starting together take turns.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7305300)";

// A batch's changes are sorted by this so that every instance locks accounts in the same order.
constexpr int64_t kOrderNewAccount = std::numeric_limits<int64_t>::min();
constexpr int64_t kOrderSuggestion = std::numeric_limits<int64_t>::max();

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A deadlock or serialisation failure: the database's way of saying "again".
class RetryableError : public DatabaseError {
 public:
  explicit RetryableError(const std::string& what) : DatabaseError(what, Kind::Busy) {}
};

DatabaseError::Kind KindOf(const char* sqlstate) {
  const std::string_view state = sqlstate ? sqlstate : "";
  // Disk full, out of files or memory, a read-only database, broken storage: the operator is needed.
  if (state == "53100" || state == "53000" || state == "25006" || state == "58030" || state.starts_with("XX")) {
    return DatabaseError::Kind::CannotWrite;
  }
  // Lock waits, deadlocks, a restarting or unreachable server: these pass.
  if (state.empty() || state.starts_with("08") || state.starts_with("40") || state.starts_with("57") ||
      state == "55P03" || state == "53300" || state == "53200") {
    return DatabaseError::Kind::Busy;
  }
  return DatabaseError::Kind::Failed;
}

// A value bound as a binary parameter: bytes as they are, or a number in network order.
struct Param {
  explicit Param(std::string_view bytes) : data(bytes.empty() ? "" : bytes.data()), size(bytes.size()) {}
  explicit Param(int64_t number) : data(buffer), size(8) {
    for (int i = 0; i < 8; ++i) buffer[i] = static_cast<char>(static_cast<uint64_t>(number) >> (56 - 8 * i));
  }
  Param(const Param& other) : data(other.data == other.buffer ? buffer : other.data), size(other.size) {
    std::memcpy(buffer, other.buffer, sizeof buffer);
  }
  Param& operator=(const Param&) = delete;

  const char* data;
  size_t size;
  char buffer[8] = {};
};

int64_t ReadInt(const char* bytes, int length) {
  uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  // Sign-extend 2- and 4-byte integers.
  if (length < 8 && length > 0 && (static_cast<unsigned char>(bytes[0]) & 0x80)) value |= ~uint64_t{0} << (8 * length);
  return static_cast<int64_t>(value);
}

}  // namespace

// A query's result in binary form; cleared on scope exit.
class CPgResult {
 public:
  explicit CPgResult(PGresult* result) : result_(result) {}
  ~CPgResult() { PQclear(result_); }
  CPgResult(CPgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  CPgResult(const CPgResult&) = delete;
  CPgResult& operator=(const CPgResult&) = delete;

  int Rows() const { return PQntuples(result_); }
  std::string Bytes(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column)));
  }
  int64_t Int(int row, int column) const {
    return ReadInt(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
  }
  bool Bool(int row, int column) const { return PQgetlength(result_, row, column) == 1 && *PQgetvalue(result_, row, column) != 0; }

 private:
  PGresult* result_;
};

// One PostgreSQL connection with its prepared statements, used by one thread at a time.
class CPgConnection {
 public:
  explicit CPgConnection(const std::string& conninfo) {
    // The connection string comes last, so what it says wins over these defaults.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "qdserver", conninfo.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // The message names the server, never the password.
      std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      PQfinish(conn_);
      conn_ = nullptr;
      throw DatabaseError("cannot connect to PostgreSQL: " + message, DatabaseError::Kind::Busy);
    }
    // Notices ("already exists, skipping") are for people at a psql prompt.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // A lock held too long (another instance's stuck transaction) fails the change instead of hanging it.
    Exec(("SET lock_timeout = " + std::to_string(limits::kLockWait.count())).c_str());
  }
  ~CPgConnection() { PQfinish(conn_); }
  CPgConnection(const CPgConnection&) = delete;
  CPgConnection& operator=(const CPgConnection&) = delete;

  bool Broken() const { return PQstatus(conn_) != CONNECTION_OK; }

  // `sql` must be a string literal: its address keys the statement cache.
  CPgResult Query(const char* sql, std::initializer_list<Param> params) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      const std::string name = "s" + std::to_string(statements_.size());
      Check(PQprepare(conn_, name.c_str(), sql, 0, nullptr));
      it = statements_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params) {
      values.push_back(param.data);
      lengths.push_back(static_cast<int>(param.size));
      formats.push_back(1);
    }
    return Check(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                lengths.data(), formats.data(), 1));
  }
  void Exec(const char* sql) { Check(PQexec(conn_, sql)); }
  // Ends a failed transaction; a broken connection is left for the caller to drop.
  void Rollback() { PQclear(PQexec(conn_, "ROLLBACK")); }

 private:
  CPgResult Check(PGresult* raw) {
    CPgResult result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* sqlstate = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = raw ? PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = primary ? primary : raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.empty()) message = "PostgreSQL request failed";
    if (sqlstate && (std::string_view(sqlstate) == "40P01" || std::string_view(sqlstate) == "40001")) {
      throw RetryableError(message);
    }
    throw DatabaseError(message, Broken() ? DatabaseError::Kind::Busy : KindOf(sqlstate));
  }

  PGconn* conn_ = nullptr;
  std::unordered_map<const char*, std::string> statements_;
};

CPgStorage::CLease::CLease(CPgStorage& store, bool fresh) : store_(store) {
  if (!fresh) {
    std::lock_guard<std::mutex> lock(store_.poolMutex_);
    if (!store_.idle_.empty()) {
      connection_ = std::move(store_.idle_.back());
      store_.idle_.pop_back();
      reused_ = true;
    }
  }
  if (!connection_) connection_ = std::make_unique<CPgConnection>(store_.conninfo_);
}

template <class Read>
auto CPgStorage::WithReader(Read read) {
  {
    CLease lease(*this);
    try {
      return read(*lease);
    } catch (const DatabaseError&) {
      if (!lease.Reused() || !lease->Broken()) throw;
    }
  }
  // A pooled connection that the database dropped while it was idle (a
  // restart, a failover): reads change nothing, so once more on a new one.
  CLease fresh(*this, true);
  return read(*fresh);
}

CPgStorage::CLease::~CLease() {
  if (connection_->Broken()) return;
  std::lock_guard<std::mutex> lock(store_.poolMutex_);
  store_.idle_.push_back(std::move(connection_));
}

CPgStorage::CPgStorage(std::string conninfo, size_t writeQueue, size_t maxBatch)
    : conninfo_(std::move(conninfo)), writes_(writeQueue, maxBatch) {
  auto first = std::make_unique<CPgConnection>(conninfo_);
  first->Exec("BEGIN");
  try {
    first->Exec(kMigrationLock);
    first->Exec("CREATE TABLE IF NOT EXISTS domivex_schema (version integer NOT NULL)");
    const CPgResult current = first->Query("SELECT version FROM domivex_schema", {});
    const int version = current.Rows() > 0 ? static_cast<int>(current.Int(0, 0)) : 0;
    if (version > kSchemaVersion) {
      throw DatabaseError("the database has schema version " + std::to_string(version) + ", newer than this program's " +
                          std::to_string(kSchemaVersion));
    }
    for (const Migration& step : kMigrations) {
      if (step.version > version) first->Exec(step.sql);
    }
    first->Exec(kReleaseTable);
    if (version < kSchemaVersion) {
      first->Exec("DELETE FROM domivex_schema");
      first->Query("INSERT INTO domivex_schema (version) VALUES ($1::bigint)", {Param(int64_t{kSchemaVersion})});
    }
    first->Exec("COMMIT");
  } catch (...) {
    first->Rollback();
    throw;
  }
  // A database that only reads (a standby, a read-only setting) is found now, not at the first save.
  first->Exec("BEGIN");
  try {
    first->Exec("LOCK TABLE domivex_schema IN ROW EXCLUSIVE MODE");
    first->Exec("COMMIT");
  } catch (...) {
    first->Rollback();
    throw;
  }
  writer_ = std::move(first);
  writes_.Start([this](std::vector<WriteJob*>& batch) { RunBatch(batch); });
}

CPgStorage::~CPgStorage() { writes_.Stop(); }

CPgConnection& CPgStorage::BeginOnWriter() {
  {
    CPgConnection& connection = Writer();
    try {
      connection.Exec("BEGIN");
      return connection;
    } catch (const DatabaseError&) {
      if (!connection.Broken()) throw;
    }
  }
  // Dropped while idle: nothing of the change was sent yet, so a new connection simply begins again.
  writer_.reset();
  CPgConnection& connection = Writer();
  connection.Exec("BEGIN");
  return connection;
}

CPgConnection& CPgStorage::Writer() {
  // A lost connection (the database restarted) is opened again for the next change.
  if (!writer_ || writer_->Broken()) {
    writer_.reset();
    writer_ = std::make_unique<CPgConnection>(conninfo_);
  }
  return *writer_;
}

// One transaction for the batch, its changes in account order. If any change
// fails, nothing of the batch is kept and each change runs again alone, so a
// failure is answered only to its own caller.
void CPgStorage::RunBatch(std::vector<WriteJob*>& batch) {
  if (batch.size() == 1) {
    RunAlone(*batch.front());
    return;
  }
  std::stable_sort(batch.begin(), batch.end(), [](const WriteJob* a, const WriteJob* b) { return a->order < b->order; });
  try {
    CPgConnection& connection = BeginOnWriter();
    try {
      for (WriteJob* job : batch) job->apply(connection);
      connection.Exec("COMMIT");
    } catch (...) {
      connection.Rollback();
      throw;
    }
    CountCommit();
    return;
  } catch (...) {
  }
  for (WriteJob* job : batch) RunAlone(*job);
}

void CPgStorage::RunAlone(WriteJob& job) {
  for (int attempt = 0;; ++attempt) {
    job.error = nullptr;
    try {
      CPgConnection& connection = BeginOnWriter();
      try {
        job.apply(connection);
        connection.Exec("COMMIT");
      } catch (...) {
        connection.Rollback();
        throw;
      }
      CountCommit();
      return;
    } catch (const RetryableError&) {
      job.error = std::current_exception();
      if (attempt == 2) return;
    } catch (...) {
      job.error = std::current_exception();
      return;
    }
  }
}

void CPgStorage::CountCommit() {
  std::lock_guard<std::mutex> lock(commitsMutex_);
  ++commits_;
}

uint64_t CPgStorage::Commits() {
  std::lock_guard<std::mutex> lock(commitsMutex_);
  return commits_;
}

std::optional<CStorage::Account> CPgStorage::FindAccount(std::string_view name) {
  return WithReader([&](CPgConnection& connection) -> std::optional<Account> {
    const CPgResult rows =
        connection.Query("SELECT id, password_hash FROM accounts WHERE name = $1::bytea", {Param(name)});
    if (rows.Rows() == 0) return std::nullopt;
    return Account{rows.Int(0, 0), rows.Bytes(0, 1)};
  });
}

bool CPgStorage::CreateAccount(std::string_view name, std::string_view passwordHash) {
  bool created = false;
  writes_.Submit(
      [&](CPgConnection& connection) {
        // Two instances signing up the same name: the second waits for the first and then inserts nothing.
        const CPgResult rows = connection.Query(
            "INSERT INTO accounts (name, password_hash, created_at) VALUES ($1::bytea, $2::text, $3::bigint) "
            "ON CONFLICT (name) DO NOTHING RETURNING id",
            {Param(name), Param(passwordHash), Param(Now())});
        created = rows.Rows() == 1;
      },
      kOrderNewAccount);
  return created;
}

std::vector<std::string> CPgStorage::ListTitles(int64_t accountId) {
  return WithReader([&](CPgConnection& connection) {
    const CPgResult rows =
        connection.Query("SELECT title FROM plans WHERE account_id = $1::bigint ORDER BY saved_seq", {Param(accountId)});
    std::vector<std::string> titles;
    titles.reserve(static_cast<size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) titles.push_back(rows.Bytes(row, 0));
    return titles;
  });
}

std::optional<std::string> CPgStorage::PlanContent(int64_t accountId, std::string_view title) {
  return WithReader([&](CPgConnection& connection) -> std::optional<std::string> {
    const CPgResult rows = connection.Query(
        "SELECT content FROM plans WHERE account_id = $1::bigint AND title = $2::bytea", {Param(accountId), Param(title)});
    if (rows.Rows() == 0) return std::nullopt;
    return rows.Bytes(0, 0);
  });
}

CStorage::SaveResult CPgStorage::SavePlan(int64_t accountId, std::string_view title, std::string_view content,
                                          int maxPlans) {
  int64_t outcome = 0;
  writes_.Submit(
      [&](CPgConnection& connection) {
        const CPgResult rows = connection.Query(
            "SELECT domivex_save_plan($1::bigint, $2::bytea, $3::bytea, $4::bigint::integer, $5::bigint)",
            {Param(accountId), Param(title), Param(content), Param(int64_t{maxPlans}), Param(Now())});
        outcome = rows.Int(0, 0);
      },
      accountId);
  switch (outcome) {
    case 1:
      return SaveResult::Replaced;
    case 2:
      return SaveResult::LimitReached;
    default:
      return SaveResult::Created;
  }
}

bool CPgStorage::DeletePlan(int64_t accountId, std::string_view title) {
  bool deleted = false;
  writes_.Submit(
      [&](CPgConnection& connection) {
        const CPgResult rows = connection.Query("SELECT domivex_delete_plan($1::bigint, $2::bytea)",
                                                {Param(accountId), Param(title)});
        deleted = rows.Bool(0, 0);
      },
      accountId);
  return deleted;
}

bool CPgStorage::AddSuggestion(std::string_view product, std::string_view contact, std::string_view text,
                               int maxSuggestions) {
  bool stored = false;
  writes_.Submit(
      [&](CPgConnection& connection) {
        const CPgResult rows = connection.Query(
            "SELECT domivex_add_suggestion($1::bytea, $2::bytea, $3::bytea, $4::bigint::integer, $5::bigint)",
            {Param(product), Param(contact), Param(text), Param(int64_t{maxSuggestions}), Param(Now())});
        stored = rows.Bool(0, 0);
      },
      kOrderSuggestion);
  return stored;
}

std::optional<int64_t> CPgStorage::AddressSeen(int64_t accountId, std::string_view address) {
  return WithReader([&](CPgConnection& connection) -> std::optional<int64_t> {
    const CPgResult rows = connection.Query(
        "SELECT last_seen FROM known_addresses WHERE account_id = $1::bigint AND address = $2::bytea",
        {Param(accountId), Param(address)});
    if (rows.Rows() == 0) return std::nullopt;
    return rows.Int(0, 0);
  });
}

void CPgStorage::NoteAddress(int64_t accountId, std::string_view address, int64_t when, int64_t forgetBefore) {
  auto kept = std::make_shared<std::string>(address);
  try {
    // In account order with the batch's saves: its reference to the account row is a lock too.
    writes_.SubmitLater(
        [accountId, kept, when, forgetBefore](CPgConnection& connection) {
          connection.Query(
              "INSERT INTO known_addresses (account_id, address, last_seen) VALUES ($1::bigint, $2::bytea, $3::bigint) "
              "ON CONFLICT (account_id, address) DO UPDATE SET "
              "last_seen = greatest(known_addresses.last_seen, excluded.last_seen)",
              {Param(accountId), Param(*kept), Param(when)});
          connection.Query("DELETE FROM known_addresses WHERE account_id = $1::bigint AND last_seen < $2::bigint",
                           {Param(accountId), Param(forgetBefore)});
        },
        [](std::exception_ptr) {}, accountId);
  } catch (const DatabaseError&) {
    // A full queue: the note is only lost.
  }
}

// A token bucket per kind and key in rate_buckets. One statement takes an
// attempt or finds none: the row lock of the upsert makes instances asking
// at once take turns.
class CPgLimiter final : public CLimiter {
 public:
  CPgLimiter(CPgStorage& store, std::string_view kind, int capacity, std::chrono::seconds refill)
      : store_(store), kind_(kind), capacity_(std::max(capacity, 1)), refill_(std::max(refill.count(), int64_t{1})) {}

  bool Take(std::string_view key) override {
    // Full buckets say nothing; now and then they are dropped so that the table stays small.
    if (++takes_ % 1024 == 0) {
      try {
        store_.ForgetFullBuckets(kind_, capacity_, refill_);
      } catch (const DatabaseError&) {
      }
    }
    return store_.TakeAttempt(kind_, key, capacity_, refill_);
  }
  // Giving back is a courtesy: a failure costs the client one attempt, nothing more.
  void Give(std::string_view key) override {
    try {
      store_.GiveAttempt(kind_, key, capacity_);
    } catch (const DatabaseError&) {
    }
  }

 private:
  CPgStorage& store_;
  std::string kind_;
  int capacity_;
  std::chrono::seconds refill_;
  std::atomic<uint64_t> takes_{0};
};

std::unique_ptr<CLimiter> CPgStorage::SharedLimiter(std::string_view kind, int capacity, std::chrono::seconds refill) {
  return std::make_unique<CPgLimiter>(*this, kind, capacity, refill);
}

bool CPgStorage::TakeAttempt(std::string_view kind, std::string_view key, int capacity, std::chrono::seconds refill) {
  return WithReader([&](CPgConnection& connection) {
    const CPgResult rows = connection.Query(
        "INSERT INTO rate_buckets AS b (kind, key, tokens, updated) "
        "VALUES ($1::text, $2::bytea, $3::bigint::float8 - 1, extract(epoch FROM clock_timestamp())::float8) "
        "ON CONFLICT (kind, key) DO UPDATE SET "
        "tokens = least($3::bigint::float8, b.tokens + (extract(epoch FROM clock_timestamp())::float8 - b.updated) / "
        "$4::bigint::float8) - 1, updated = extract(epoch FROM clock_timestamp())::float8 "
        "WHERE least($3::bigint::float8, b.tokens + (extract(epoch FROM clock_timestamp())::float8 - b.updated) / "
        "$4::bigint::float8) >= 1 "
        "RETURNING 1",
        {Param(kind), Param(key), Param(int64_t{capacity}), Param(static_cast<int64_t>(refill.count()))});
    return rows.Rows() == 1;
  });
}

void CPgStorage::GiveAttempt(std::string_view kind, std::string_view key, int capacity) {
  WithReader([&](CPgConnection& connection) {
    connection.Query(
        "UPDATE rate_buckets SET tokens = least($3::bigint::float8, tokens + 1) WHERE kind = $1::text AND key = $2::bytea",
        {Param(kind), Param(key), Param(int64_t{capacity})});
    return 0;
  });
}

void CPgStorage::ForgetFullBuckets(std::string_view kind, int capacity, std::chrono::seconds refill) {
  WithReader([&](CPgConnection& connection) {
    connection.Query(
        "DELETE FROM rate_buckets WHERE kind = $1::text AND tokens + (extract(epoch FROM clock_timestamp())::float8 - "
        "updated) / $3::bigint::float8 >= $2::bigint::float8",
        {Param(kind), Param(int64_t{capacity}), Param(static_cast<int64_t>(refill.count()))});
    return 0;
  });
}

namespace {

struct ReleaseRows {
  std::optional<std::uint64_t> known;
  std::optional<std::uint64_t> highest;
};

ReleaseRows ReadReleaseRows(CPgConnection& connection, std::string_view content) {
  ReleaseRows rows;
  const CPgResult known = connection.Query("SELECT number FROM release_numbers WHERE content = $1::text", {Param(content)});
  if (known.Rows() > 0) rows.known = static_cast<std::uint64_t>(known.Int(0, 0));
  const CPgResult top = connection.Query("SELECT count(*), coalesce(max(number), 0) FROM release_numbers", {});
  if (top.Int(0, 0) > 0) rows.highest = static_cast<std::uint64_t>(top.Int(0, 1));
  return rows;
}

}  // namespace

ReleaseNumber CPgStorage::NumberRelease(const ReleaseNumberQuery& query) {
  // Contents numbered before need no lock: numbers only grow, so what was read stays true.
  const ReleaseNumber kept = WithReader([&](CPgConnection& connection) {
    const ReleaseRows rows = ReadReleaseRows(connection, query.content);
    return DecideReleaseNumber(query, rows.known, rows.highest);
  });
  if (!kept.fresh) return kept;
  // Instances numbering at the same moment take turns on the table's lock;
  // readers are not held up.
  return WithReader([&](CPgConnection& connection) {
    connection.Exec("BEGIN");
    try {
      connection.Exec("LOCK TABLE release_numbers IN SHARE ROW EXCLUSIVE MODE");
      const ReleaseRows rows = ReadReleaseRows(connection, query.content);
      const ReleaseNumber decided = DecideReleaseNumber(query, rows.known, rows.highest);
      if (decided.fresh) {
        connection.Query(
            "INSERT INTO release_numbers (content, number, numbered_at) VALUES ($1::text, $2::bigint, $3::bigint) "
            "ON CONFLICT (content) DO UPDATE SET number = excluded.number, numbered_at = excluded.numbered_at",
            {Param(query.content), Param(static_cast<int64_t>(decided.number)), Param(Now())});
      }
      connection.Exec("COMMIT");
      return decided;
    } catch (...) {
      connection.Rollback();
      throw;
    }
  });
}

}  // namespace domivex::server
