// The quick text search of the interface: one lower-cased substring match (SQL LIKE) over
// document names, conversation titles and chunk texts of every knowledge base, a few hits
// of each. It uses no embeddings and no keyword index, and only reads.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"

namespace tess::library {

// {"docs":[up to 8 {id,kbId,name}], "sessions":[up to 6 {id,title,kbId}],
//  "chunks":[up to 8 {id,docId,kbId,page,text}]}. The query is trimmed and lower-cased; a
// blank one gives three empty lists without touching the database. "%" and "_" in the
// query keep their LIKE meaning. The three statements run under one hold of the lock.
Result<Json> global_search(store::AppState& state, const std::string& query);

}  // namespace tess::library
