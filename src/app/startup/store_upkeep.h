// The statements the setup sequence runs on the fresh connection before the application
// state exists: the default settings, the notices for the interface, the migrations of
// outdated settings, and the clean-up of work the previous run left unfinished. Each is
// best-effort: a failure is returned for tests and callers that care, and start-up goes
// on without it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::app {

// The error of documents that were being indexed when the previous run ended.
inline constexpr std::string_view kInterruptedIndexingError =
    "interrupted: the previous indexing run did not finish; rebuild the index to retry";
// The default ignore rules of knowledge bases made before the current default.
inline constexpr std::string_view kFormerDefaultIgnoreRules =
    ".git,node_modules,*.tmp,~$*,*.DS_Store";

// The eleven default settings, key and value.
extern const std::array<std::pair<std::string_view, std::string_view>, 11> kDefaultSettings;

// The default `value` of `key`, inserted only when the key is missing.
Status insert_default_setting(sqlite::Connection& conn, std::string_view key,
                              std::string_view value);
// The eleven defaults, each inserted only when its key is missing (one statement each; a
// failed one does not keep the others from running). The first error, if any.
Status insert_default_settings(sqlite::Connection& conn);

// "db_recovery_notice" replaced by `notice`.
Status store_recovery_notice(sqlite::Connection& conn, std::string_view notice);

// A remote embedding setup of the former local default model ("qwen3-embedding:0.6b" at a
// loopback address on port 11434 or 11435) becomes the built-in local model, all four
// embedding keys in one statement.
Status migrate_embedding_a(sqlite::Connection& conn);
// A former local model name becomes the current one, with its width.
Status migrate_embedding_b(sqlite::Connection& conn);
// Knowledge bases whose ignore rules are exactly the former default get the current one.
Status migrate_default_ignore_rules(sqlite::Connection& conn);

// Documents still 'indexing' become 'failed' with kInterruptedIndexingError and progress 0.
Status fail_interrupted_documents(sqlite::Connection& conn);
// Empty assistant messages without a degraded reason are marked failed.
Status fail_unfinished_answers(sqlite::Connection& conn);

// After OCR models were seeded: OCR is switched on.
Status enable_ocr(sqlite::Connection& conn);

}  // namespace tess::app
