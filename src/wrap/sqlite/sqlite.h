// RAII wrapper around SQLite: a connection with a small prepared-statement cache, statements
// with bound values and strictly typed column reads, and a transaction that rolls back
// unless committed. Error texts are the engine's own messages, unchanged.
//
// A Connection is used by one thread at a time (it is opened without SQLite's own mutex);
// statements must not outlive the connection that prepared them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tess::sqlite {

class StatementCache;

// Primary result codes of the engine that callers branch on (the numbers are SQLite's).
inline constexpr int kResultBusy = 5;
inline constexpr int kResultLocked = 6;
inline constexpr int kResultNoMemory = 7;
inline constexpr int kResultCorrupt = 11;
inline constexpr int kResultFull = 13;
inline constexpr int kResultNotADatabase = 26;

enum class ColumnType { kInteger, kReal, kText, kBlob, kNull };

// Binding an optional binds NULL when empty.
using Blob = std::span<const uint8_t>;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL ("?1").
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, Blob blob);
  Status bind_null(int index);
  template <typename T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Binds every argument in order, starting at ?1.
  template <typename... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (status = bind(++index, args), 0) : 0), ...);
    return status;
  }

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows; for INSERT/UPDATE/DELETE.
  Status run();
  Status reset();

  // The number of parameters the statement's SQL holds (its largest ?N index).
  int parameter_count() const;

  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;

  // Strict reads, 0-based: the column must hold the asked type (a real also reads an
  // integer; text must be well-formed UTF-8); anything else is an error naming the column.
  Result<std::string> text(int index) const;
  // The same read without the copy: valid until the statement steps, resets or goes away.
  Result<std::string_view> text_view(int index) const;
  Result<std::optional<std::string>> optional_text(int index) const;
  Result<int64_t> int64(int index) const;
  Result<std::optional<int64_t>> optional_int64(int index) const;
  Result<double> real(int index) const;
  Result<std::optional<double>> optional_real(int index) const;
  Result<std::vector<uint8_t>> blob(int index) const;
  // The same read without the copy; valid until the statement steps, resets or goes away.
  Result<Blob> blob_view(int index) const;

  // A text column this program wrote itself (ids, chunk texts that were well-formed when
  // stored): the column must hold text, whose bytes are not checked again. Where text from
  // outside enters, read it with text() instead.
  Result<std::string_view> trusted_text_view(int index) const;

  // Lenient reads used by callers that accept any stored type (SQLite's own conversion).
  std::string text_or_empty(int index) const;
  // The same without the copy; valid until the statement steps, resets or goes away.
  std::string_view text_or_empty_view(int index) const;

  std::string sql() const;

 private:
  friend class Connection;
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache);
  Error type_error(int index, const char* wanted) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;  // non-null: returned to this cache instead of finalized
};

class Connection {
 public:
  // Opens read-write, creating the file, accepting URI names, without SQLite's per-connection
  // mutex. Runs no pragmas: the store decides those.
  static Result<Connection> open(const std::string& path);
  // In-memory database, for tests.
  static Result<Connection> open_memory();

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a batch of statements separated by semicolons.
  Status exec(std::string_view sql);

  Result<Statement> prepare(std::string_view sql);
  // Prepared through the cache of up to 32 statements; the statement goes back to the cache
  // (reset, bindings cleared) when destroyed.
  Result<Statement> prepare_cached(std::string_view sql);

  // Unregisters every virtual-table module (FTS5 among them) from this connection, as on an
  // engine built without them; lets tests reach the paths that work without the keyword index.
  void drop_virtual_table_modules();

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  std::string last_error() const;
  // The primary result code of the most recent call on this connection (kResultCorrupt,
  // kResultNotADatabase, ...). Read it right after the failure: a later call that succeeds,
  // a ROLLBACK among them, sets it back to 0.
  int last_error_code() const;
  std::string path() const;

  // Stops the statement this connection is running, from another thread: its step fails
  // with "interrupted". Without a statement running it has no effect. The caller makes sure
  // the connection stays open during the call.
  void interrupt();

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  Connection(sqlite3* db);

  std::unique_ptr<sqlite3, Closer> db_;
  std::unique_ptr<StatementCache> cache_;
};

// BEGIN IMMEDIATE ... COMMIT; the destructor rolls back unless commit() succeeded. A commit
// that fails (a full disk, an I/O error) is rolled back and returns the engine's message.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// SAVEPOINT ... RELEASE: a part of the enclosing transaction that is kept or undone as one,
// while the transaction goes on; outside a transaction it is one of its own. The destructor
// undoes the part unless release() succeeded.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  Status release();

 private:
  explicit Savepoint(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// BEGIN DEFERRED ... COMMIT for reading: the statements between see one snapshot of the
// database (on a write-ahead log, writers on other connections go on meanwhile). The
// destructor ends the transaction; nothing is written, so ending it cannot lose anything.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(Connection& conn);
  ReadTransaction(ReadTransaction&& other) noexcept;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ~ReadTransaction();

 private:
  explicit ReadTransaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// The engine's own text for a primary result code ("file is not a database" for
// kResultNotADatabase).
std::string result_text(int code);

// The SQLite library version, e.g. "3.40.1".
std::string library_version();

}  // namespace tess::sqlite
