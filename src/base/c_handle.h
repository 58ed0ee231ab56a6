// unique_ptr with a free-function deleter, the one way this code owns a C library handle:
//   using SqliteStmt = CHandle<sqlite3_stmt, sqlite3_finalize>;
#pragma once

#include <memory>

namespace tess {

template <auto FreeFn>
struct CFree {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) FreeFn(p);
  }
};

template <typename T, auto FreeFn>
using CHandle = std::unique_ptr<T, CFree<FreeFn>>;

}  // namespace tess
