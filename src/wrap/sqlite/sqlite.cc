/*
 * Turns SQLite's C handles and return codes into owned objects and returned errors. A Connection
 * holds the handle and a statement cache; prepare_cached() lends out a statement, the caller
 * binds, steps and reads columns, and destroying the Statement resets it and hands it back.
 * Statements keep raw pointers to both handle and cache, so they have to be gone first, and the
 * cache is emptied before the handle closes. The transaction classes run their opening SQL in
 * begin() and their closing SQL in the destructor, where a null conn_ means there is nothing left
 * to end.
 */
#include "wrap/sqlite/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <list>
#include <utility>

#include "base/utf8.h"

namespace tess::sqlite {
namespace {

// Room for every statement of an index run's document steps, with some to spare.
constexpr size_t kStatementCacheCapacity = 32;

// The message describes the latest call on the connection, so this must run before any further
// call on it.
Error engine_error(sqlite3* db) { return Error::text(sqlite3_errmsg(db)); }

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// Least recently used prepared statements of one connection, keyed by their SQL text. A
// statement taken out keeps its entry (its text included) in `busy_` until it comes back,
// so reusing a statement allocates nothing.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { clear(); }

  // Looks only among idle statements: when the same SQL is already in use, the result is null and
  // the caller prepares a second statement, so two running queries never share one cursor.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = std::find_if(idle_.begin(), idle_.end(),
                           [&](const auto& entry) { return entry.first == sql; });
    if (it == idle_.end()) return nullptr;
    // Splicing relinks the list node without copying it, which is why the iterator is still good
    // on the next line.
    busy_.splice(busy_.begin(), idle_, it);
    return it->second;
  }

  // Takes back both borrowed statements and ones prepared by prepare_cached() that the cache has
  // not seen yet. The reset ends any unfinished read, and clearing the bindings keeps old values
  // from leaking into the next use, since a reset alone leaves them bound.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = std::find_if(busy_.begin(), busy_.end(),
                           [&](const auto& entry) { return entry.second == stmt; });
    if (it != busy_.end()) {
      idle_.splice(idle_.begin(), busy_, it);
    } else {
      idle_.emplace_front(sqlite3_sql(stmt), stmt);  // prepared for the cache just now
    }
    // Only idle statements count towards the capacity: when a 33rd comes back, the one unused for
    // longest is finalized.
    while (idle_.size() > kStatementCacheCapacity) {
      sqlite3_finalize(idle_.back().second);
      idle_.pop_back();
    }
  }

  // Statements in busy_ are left alone, because the Statement objects holding them still use them.
  void clear() {
    for (auto& entry : idle_) sqlite3_finalize(entry.second);
    idle_.clear();
  }

  sqlite3* db() const { return db_; }

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;
  sqlite3* db_;
  std::list<Entry> idle_;  // most recently used first
  std::list<Entry> busy_;  // taken and not given back yet; their statements are not owned here
};

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache)
    : db_(db), stmt_(stmt), cache_(cache) {}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)) {}

// Gives up the current statement first, since overwriting the pointer would leak it; the
// self-check keeps a self-move from releasing the statement it is meant to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Nulling stmt_ makes a second call harmless, and a moved-from Statement returns at once for the
// same reason.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go away
// before step(). As with every bind, a statement that has been stepped must be reset first, or
// SQLite refuses the value.
Status Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return engine_error(db_);
  return ok_status();
}

Status Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return engine_error(db_);
  return ok_status();
}

Status Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return engine_error(db_);
  return ok_status();
}

Status Statement::bind(int index, Blob blob) {
  // An empty span still binds an empty blob, not NULL.
  static const uint8_t kEmpty = 0;
  // SQLite reads a null pointer as NULL, and an empty span may carry one, so a real address goes
  // in with length 0.
  const void* data = blob.empty() ? &kEmpty : blob.data();
  if (sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return engine_error(db_);
  return ok_status();
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return engine_error(db_);
  return ok_status();
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is taken before the reset, which then leaves the statement ready to run again with
  // its bindings kept.
  Error error = engine_error(db_);
  sqlite3_reset(stmt_);
  return error;
}

// Leaves the statement finished but not reset; call reset() before binding new values for another
// run.
Status Statement::run() {
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return ok_status();
  }
}

// sqlite3_reset repeats the error of a failed run, but step() has already reset after a failure,
// so a call after that reports success.
Status Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return engine_error(db_);
  return ok_status();
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// SQLite gives null for an index out of range, which becomes an empty name.
std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kReal;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

// The range is checked first, as a column outside the row has neither type nor name. Reading a
// text column n at index 1 with int64() gives "Invalid column type Text at index: 1, name: n
// (wanted Integer)".
Error Statement::type_error(int index, const char* wanted) const {
  if (index < 0 || index >= column_count())
    return Error::text("Invalid column index: " + std::to_string(index));
  return Error::text(std::string("Invalid column type ") +
                     type_name(sqlite3_column_type(stmt_, index)) +
                     " at index: " + std::to_string(index) + ", name: " + column_name(index) +
                     " (wanted " + wanted + ")");
}

Result<std::string_view> Statement::text_view(int index) const {
  // The type is tested before the read because sqlite3_column_text converts other types in place,
  // so an integer would pass as text.
  if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
    return type_error(index, "Text");
  const auto* p = sqlite3_column_text(stmt_, index);
  // The length is asked after the text: fetching the text may convert it to UTF-8, and the count
  // has to match the converted bytes.
  const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  const std::string_view view(reinterpret_cast<const char*>(p), n);
  if (!tess::is_valid_utf8(view))
    return Error::text("Invalid UTF-8 text at index: " + std::to_string(index) +
                       ", name: " + column_name(index));
  return view;
}

Result<std::string> Statement::text(int index) const {
  TESS_ASSIGN_OR_RETURN(std::string_view view, text_view(index));
  return std::string(view);
}

// Only a stored NULL gives an empty optional. An index out of range fails the test and falls
// through to text(), which reports it; the other optional reads work the same way.
Result<std::optional<std::string>> Statement::optional_text(int index) const {
  if (index >= 0 && index < column_count() && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<std::string>();
  TESS_ASSIGN_OR_RETURN(std::string value, text(index));
  return std::optional<std::string>(std::move(value));
}

Result<int64_t> Statement::int64(int index) const {
  if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return type_error(index, "Integer");
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<int64_t>> Statement::optional_int64(int index) const {
  if (index >= 0 && index < column_count() && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<int64_t>();
  TESS_ASSIGN_OR_RETURN(int64_t value, int64(index));
  return std::optional<int64_t>(value);
}

// An out-of-range index is treated as NULL here, so it reaches type_error(), which names the
// index. An integer 3 reads as 3.0; integers beyond 2^53 may lose precision.
Result<double> Statement::real(int index) const {
  const int type =
      index >= 0 && index < column_count() ? sqlite3_column_type(stmt_, index) : SQLITE_NULL;
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return type_error(index, "Real");
  return sqlite3_column_double(stmt_, index);
}

Result<std::optional<double>> Statement::optional_real(int index) const {
  if (index >= 0 && index < column_count() && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<double>();
  TESS_ASSIGN_OR_RETURN(double value, real(index));
  return std::optional<double>(value);
}

Result<std::vector<uint8_t>> Statement::blob(int index) const {
  if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
    return type_error(index, "Blob");
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  // SQLite returns a null pointer for a zero-length blob; with n at 0 the range is empty and so is
  // the vector.
  const int n = sqlite3_column_bytes(stmt_, index);
  return std::vector<uint8_t>(p, p + n);
}

Result<Blob> Statement::blob_view(int index) const {
  if (index < 0 || index >= column_count() || sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
    return type_error(index, "Blob");
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  return p == nullptr ? Blob() : Blob(p, n);
}

Result<std::string_view> Statement::trusted_text_view(int index) const {
  // Read through the column's value, found once, instead of a lookup per question: read by
  // the rows of every search. The connection has no mutex of its own and is used by one
  // thread at a time, so the value stays put while it is read.
  sqlite3_value* value =
      index >= 0 && index < column_count() ? sqlite3_column_value(stmt_, index) : nullptr;
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT)
    return type_error(index, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const auto n = static_cast<size_t>(sqlite3_value_bytes(value));
  return p == nullptr ? std::string_view() : std::string_view(p, n);
}

std::string Statement::text_or_empty(int index) const {
  return std::string(text_or_empty_view(index));
}

// Neither the type nor the encoding is checked: an integer 42 reads as "42" and NULL as an empty
// view. The conversion may change the column in place, so ask for column_type() before this read,
// not after.
std::string_view Statement::text_or_empty_view(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string Statement::sql() const {
  const char* s = sqlite3_sql(stmt_);
  return s != nullptr ? s : "";
}

// ---- Connection ----

void Connection::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>(db)) {}

// The cache lives on the heap and the handle keeps its address, so Statements already handed out
// stay usable after the move. Transaction objects point at the Connection itself and do not follow
// it.
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Member-wise assignment would replace db_ first and close the old handle while its cached
    // statements were still open.
    cache_.reset();
    db_ = std::move(other.db_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();  // finalize cached statements before the handle closes
}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null only when memory ran out. The text is copied before the close frees it.
    std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return Error::text(std::move(message));
  }
  sqlite3_extended_result_codes(raw, 0);
  return Connection(raw);
}

Result<Connection> Connection::open_memory() { return open(":memory:"); }

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  // Execution stops at the first statement that fails; outside a transaction the earlier ones stay
  // applied. Rows are discarded, as no callback is given.
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return Error::text(std::move(error));
  }
  return ok_status();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles only the first statement of the text. Blank text or a lone comment succeeds with a
  // null statement, which the check below turns into an error.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK)
    return engine_error(db_.get());
  if (stmt == nullptr) return Error::text("not an SQL statement");
  return Statement(db_.get(), stmt, nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) {
    return Statement(db_.get(), stmt, cache_.get());
  }
  TESS_ASSIGN_OR_RETURN(Statement fresh, prepare(sql));
  // Set only after a successful prepare, this makes the destructor hand the statement to the cache
  // instead of finalizing it.
  fresh.cache_ = cache_.get();
  return fresh;
}

void Connection::drop_virtual_table_modules() { sqlite3_drop_modules(db_.get(), nullptr); }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

std::string Connection::last_error() const { return sqlite3_errmsg(db_.get()); }

// Extended result codes are switched off at open, so this is already the primary code.
int Connection::last_error_code() const { return sqlite3_errcode(db_.get()) & 0xff; }

// The header spells these codes as plain numbers to stay free of sqlite3.h; a mismatch stops the
// build here.
static_assert(kResultBusy == SQLITE_BUSY && kResultLocked == SQLITE_LOCKED &&
              kResultCorrupt == SQLITE_CORRUPT && kResultNotADatabase == SQLITE_NOTADB);

// An in-memory database has no file and gives an empty string.
std::string Connection::path() const {
  const char* p = sqlite3_db_filename(db_.get(), "main");
  return p != nullptr ? p : "";
}

void Connection::interrupt() { sqlite3_interrupt(db_.get()); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up as a failure here and not
  // at a later write. It also fails when a transaction is already open on the connection.
  TESS_TRY(conn.exec("BEGIN IMMEDIATE"));
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  // Cleared before COMMIT runs, so the destructor does nothing afterwards, whatever the outcome,
  // and a second commit() gets an error.
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return Error::text("transaction already finished");
  Status status = conn->exec("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, so it is ended here. The status already
  // holds the first failure; last_error_code() afterwards reflects the ROLLBACK.
  if (!status.ok()) (void)conn->exec("ROLLBACK");
  return status;
}

// Every savepoint uses the same name and SQLite picks the most recent one, so nested savepoints
// must end in reverse order of their start.
Result<Savepoint> Savepoint::begin(Connection& conn) {
  TESS_TRY(conn.exec("SAVEPOINT tess_part"));
  return Savepoint(&conn);
}

Savepoint::Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

// ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it removes it.
Savepoint::~Savepoint() {
  // Fails harmlessly when the engine has already rolled back the whole transaction.
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK TO tess_part; RELEASE tess_part");
}

// Outside a transaction, releasing the outermost savepoint is a commit and can fail like one; the
// part is then undone.
Status Savepoint::release() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return Error::text("savepoint already released");
  Status status = conn->exec("RELEASE tess_part");
  if (!status.ok()) (void)conn->exec("ROLLBACK TO tess_part; RELEASE tess_part");
  return status;
}

// DEFERRED takes no lock yet: the snapshot is fixed by the first read, not by this call.
Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  TESS_TRY(conn.exec("BEGIN DEFERRED"));
  return ReadTransaction(&conn);
}

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

ReadTransaction::~ReadTransaction() {
  if (conn_ != nullptr) (void)conn_->exec("COMMIT");
}

std::string result_text(int code) { return sqlite3_errstr(code); }

std::string library_version() { return sqlite3_libversion(); }

}  // namespace tess::sqlite
