// The names of the SQLite wrapper's types, for the headers that only take or return them by
// reference (or name them in a declaration): an edit to the wrapper then recompiles only the
// files that run statements.
#pragma once

namespace tess::sqlite {
class Connection;
class Statement;
class Transaction;
class ReadTransaction;
}  // namespace tess::sqlite
