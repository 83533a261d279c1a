#include "platform/registry_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace platform::registry_store {
namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 15000;

// Keys form a tree below the two roots (ids 1 and 2, parent 0). Names carry
// NOCASE, which folds ASCII letters only, the way Windows compares registry
// names; the stored text keeps the case it was created with. AUTOINCREMENT
// keeps ids of deleted keys from coming back, so an open handle to a deleted
// key notices. Values are listed in the order they were created (their id).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS reg_values(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB,
  UNIQUE(key, name));
INSERT OR IGNORE INTO reg_keys(id, parent, name) VALUES
  (1, 0, 'HKEY_CURRENT_USER'), (2, 0, 'HKEY_LOCAL_MACHINE');
PRAGMA user_version = 1;
)sql";

struct Connection;
void CloseConnection(Connection& conn);

struct Connection {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  fs::path file;
  // Free prepared statements by their SQL text.
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> statements;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { CloseConnection(*this); }
};

std::mutex g_mutex;
std::unique_ptr<Connection> g_conn;
std::string g_errorText;

// A connection inherited through fork(): SQLite forbids using or closing it in
// the child (closing would disturb the parent's locks), so it is parked for
// good, outside every destructor.
void Abandon(std::unique_ptr<Connection> conn) {
  static auto& parked = *new std::vector<std::unique_ptr<Connection>>;
  parked.push_back(std::move(conn));
}

uint32_t WinCodeFor(int sqliteCode) {
  struct Entry {
    int sqlite;
    uint32_t win;
  };
  static constexpr Entry kTable[] = {
      {SQLITE_CORRUPT, kErrorRegCorrupt}, {SQLITE_NOTADB, kErrorRegCorrupt},
      {SQLITE_BUSY, kErrorBusy},          {SQLITE_LOCKED, kErrorBusy},
      {SQLITE_FULL, kErrorDiskFull},      {SQLITE_READONLY, kErrorAccessDenied},
      {SQLITE_PERM, kErrorAccessDenied},  {SQLITE_CANTOPEN, kErrorOpenFailed},
      {SQLITE_NOMEM, kErrorNotEnoughMemory}, {SQLITE_IOERR, kErrorWriteFault},
  };
  for (const auto& e : kTable) {
    if (e.sqlite == (sqliteCode & 0xff)) return e.win;
  }
  return kErrorInvalidFunction;
}

bool IsDamage(int sqliteCode) {
  int primary = sqliteCode & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string DescribeFailure(const fs::path& file, int sqliteCode, const std::string& message) {
  if (IsDamage(sqliteCode)) {
    return "registry file " + file.string() + " is damaged (" + message +
           "); it was left as it is: repair or remove it";
  }
  return "registry file " + file.string() + ": " + message;
}

void Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throw StoreError{sqlite3_extended_errcode(db) ? sqlite3_extended_errcode(db) : rc, text};
  }
}

int QueryInt(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  return st.Step() ? static_cast<int>(st.Int(0)) : 0;
}

void CloseConnection(Connection& conn) {
  for (auto& [sql, list] : conn.statements) {
    for (sqlite3_stmt* s : list) sqlite3_finalize(s);
  }
  conn.statements.clear();
  if (conn.db) sqlite3_close_v2(conn.db);
  conn.db = nullptr;
}

// Creates the schema in a new file, checks it in an existing one. Never
// recreates or empties a file it cannot read.
void PrepareSchema(sqlite3* db) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // Reading the journal mode reads the file header: a file that is not a
  // database fails here, before anything is written to it.
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  int version = QueryInt(db, "PRAGMA user_version");
  if (version > kSchemaVersion) {
    throw StoreError{SQLITE_CANTOPEN, "it was written by a newer version (schema " + std::to_string(version) + ")"};
  }
  if (version == kSchemaVersion) return;
  Exec(db, "BEGIN IMMEDIATE");
  try {
    // Another process may have created the schema while this one waited.
    if (QueryInt(db, "PRAGMA user_version") != kSchemaVersion) Exec(db, kSchema);
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// With g_mutex held. Returns 0 or the Windows code of the failure (and sets
// g_errorText).
uint32_t EnsureOpen() {
  if (g_conn && g_conn->pid != ::getpid()) Abandon(std::move(g_conn));
  if (g_conn) return kErrorSuccess;

  auto conn = std::make_unique<Connection>();
  conn->pid = ::getpid();
  try {
    conn->file = Machine::Current().registryFile();
  } catch (const std::exception& e) {
    g_errorText = std::string("registry unavailable: ") + e.what();
    return kErrorOpenFailed;
  }
  // g_conn must be set while the schema statements run (Statement uses its cache).
  int rc = sqlite3_open_v2(conn->file.c_str(), &conn->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = conn->db ? sqlite3_errmsg(conn->db) : sqlite3_errstr(rc);
    g_errorText = DescribeFailure(conn->file, rc, message);
    CloseConnection(*conn);
    return WinCodeFor(rc);
  }
  g_conn = std::move(conn);
  try {
    PrepareSchema(g_conn->db);
  } catch (const StoreError& e) {
    g_errorText = DescribeFailure(g_conn->file, e.sqliteCode, e.message);
    g_conn.reset();
    return WinCodeFor(e.sqliteCode);
  }
  return kErrorSuccess;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), stmt_(nullptr) {
  if (g_conn && g_conn->db == db) {
    auto it = g_conn->statements.find(sql);
    if (it != g_conn->statements.end() && !it->second.empty()) {
      stmt_ = it->second.back();
      it->second.pop_back();
      return;
    }
  }
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) throw StoreError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (g_conn && g_conn->db == db_) {
    g_conn->statements[sqlite3_sql(stmt_)].push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL, for an empty binary value.
  sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw StoreError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

void Statement::Run() {
  while (Step()) {
  }
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

uint32_t RunTransaction(TxKind kind, const std::function<uint32_t(sqlite3*)>& body) {
  std::lock_guard lock(g_mutex);
  uint32_t code = EnsureOpen();
  if (code != kErrorSuccess) {
    SetLastError(code);
    return code;
  }
  sqlite3* db = g_conn->db;
  bool inTx = false;
  try {
    Exec(db, kind == TxKind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
    inTx = true;
    code = body(db);
    Exec(db, code == kErrorSuccess ? "COMMIT" : "ROLLBACK");
    inTx = false;
  } catch (const StoreError& e) {
    if (inTx) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    g_errorText = DescribeFailure(g_conn->file, e.sqliteCode, e.message);
    code = WinCodeFor(e.sqliteCode);
  }
  SetLastError(code);
  return code;
}

const std::string& CurrentFile() {
  static const std::string kNone;
  return g_conn ? g_conn->file.native() : kNone;
}

bool Open(std::string* error) {
  std::lock_guard lock(g_mutex);
  uint32_t code = EnsureOpen();
  SetLastError(code);
  if (code != kErrorSuccess && error) *error = g_errorText;
  return code == kErrorSuccess;
}

void Close() {
  std::lock_guard lock(g_mutex);
  if (g_conn && g_conn->pid != ::getpid()) {
    Abandon(std::move(g_conn));
    return;
  }
  g_conn.reset();
}

std::string LastErrorText() {
  std::lock_guard lock(g_mutex);
  return g_errorText;
}

}  // namespace platform::registry_store
