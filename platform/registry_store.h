// The process's one connection to registry.db and the transactions that every
// registry call runs in. Internal to the registry implementation.
//
// Several processes (the installer, its kept uninstall copy, the tools) write
// the same registry at once, so every write runs in its own BEGIN IMMEDIATE
// transaction under a busy time-out, on a WAL journal that lets readers go on
// while one writer works. The connection is opened once per process: opening
// per call costs a schema check and a journal set-up each time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry_store {

// A prepared statement from the connection's cache, reset and unbound when the
// object goes away.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value);
  Statement& BindText(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);
  // True while there is a row; throws on an error.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();

  int64_t Int(int column) const;
  std::string Text(int column) const;  // text or blob bytes
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Raised inside a transaction for an SQLite failure; turned into a Windows
// error code and a text before it leaves the registry.
struct StoreError {
  int sqliteCode;
  std::string message;
};

enum class TxKind { kRead, kWrite };

// Runs body inside one transaction on the process's connection (opened on
// first use). body returns a Windows error code; 0 commits, anything else rolls
// back. SQLite failures become codes (1015 for a damaged file, 170 when the
// database stays busy) and the text that RegistryErrorText() returns.
uint32_t RunTransaction(TxKind kind, const std::function<uint32_t(sqlite3*)>& body);

// The file of the open connection; only for use inside a transaction body.
const std::string& CurrentFile();

// Opens the connection now; false with a text naming the file when it cannot.
bool Open(std::string* error);
void Close();
// The text of the last failure of the registry in this process.
std::string LastErrorText();

}  // namespace platform::registry_store
