/*
 * Fills the table of Oniguruma entry points once and hands out pointers to it. resolve_all stops
 * at the first symbol it cannot find, so the result is a filled table or an error.
 */
#include "wrap/onig/internal/onig_api.h"

namespace tess::onig::internal {
namespace {

Status resolve_all(const SharedLibrary& library, OnigApi& table) {
  TESS_TRY(OnigFunctions::resolve(library, table));
  TESS_TRY(library.resolve(table.compile, "onig_new"));
  TESS_ASSIGN_OR_RETURN(void* utf8, library.find("OnigEncodingUTF8"));
  table.utf8 = static_cast<OnigEncoding>(utf8);
  TESS_ASSIGN_OR_RETURN(void* syntax, library.find("OnigDefaultSyntax"));
  // This symbol is a pointer variable, not the syntax itself, hence the extra level of
  // indirection.
  table.default_syntax = static_cast<OnigSyntaxType**>(syntax);
  return ok_status();
}

}  // namespace

Result<const OnigApi*> load_oniguruma() {
  static const Result<OnigApi> loaded =
      load_table<OnigApi>("libonig.so.5", "regex_unavailable", &resolve_all);
  return table_of(loaded);
}

const OnigApi& oniguruma() { return **load_oniguruma(); }

}  // namespace tess::onig::internal
