#include "indexing/run/index_run.h"

#include <optional>
#include <utility>

#include "base/time.h"
#include "indexing/core/index_control.h"
#include "indexing/embed_dispatch.h"
#include "indexing/embed_settings.h"
#include "indexing/local_model/local_model.h"
#include "indexing/run/index_closers.h"
#include "indexing/run/index_pipeline.h"
#include "indexing/run/index_progress.h"
#include "indexing/run/run_settings.h"
#include "indexing/run/run_writes.h"
#include "parsing/ocr/run_ocr.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/docs/doc_ids.h"
#include "store/docs/doc_rows.h"
#include "store/docs/tombstones.h"
#include "store/own_files.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing {
namespace {

using internal::DocOutcome;
using internal::RunContext;

// Clears the run's flags when the run leaves, whichever way; declared after the permit, so
// the flags are down before the lock is given back.
class RunningScope {
 public:
  explicit RunningScope(IndexControl& control) : control_(control) { index_control_reset(control); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
  ~RunningScope() { index_control_finish(control_); }

 private:
  IndexControl& control_;
};

EmbedFn default_embed(store::AppState& state) {
  return [&state](const EmbedConfig& config, std::span<const std::string> texts,
                  const EmbedProgress& progress) {
    return embed_texts(state, config, texts, progress);
  };
}

SleepFn default_sleep(runtime::Runtime& runtime) {
  return [&runtime](std::chrono::milliseconds delay) { return runtime.sleep_for(delay); };
}

// The stop check of one document's extraction: the run was cancelled, the runtime is
// shutting down, or the user stopped this document. A long extraction asks it as it goes.
using StopFor = std::function<std::function<bool()>(size_t index)>;

// The ids are copied: a parse abandoned at the end of the run may still ask after it.
StopFor stop_for_run(const RunContext& run) {
  return [&control = run.env.state.index_control, &runtime = run.env.shell.runtime(),
          ids = run.doc_ids](size_t index) {
    std::string id = index < ids.size() ? ids[index] : std::string();
    return std::function<bool()>([&control, &runtime, id = std::move(id)] {
      return control.cancelled.load() || runtime.stopping() ||
             (!id.empty() && index_stop_has(control, id));
    });
  };
}

ParseFn run_parser(const IndexRunOptions& options, bool ocr_enabled, std::filesystem::path ocr_dir,
                   StopFor stop_for) {
  if (options.parse) {
    return
        [parse = options.parse, ocr_enabled, ocr_dir](const std::filesystem::path& path, size_t) {
          return parse(path, ocr_enabled, ocr_dir);
        };
  }
  parsing::ParseEnv base_env = options.parse_env;
  if (!base_env.run_ocr) base_env.run_ocr = parsing::ocr::run_ocr;
  return [env = std::move(base_env), ocr_enabled, ocr_dir, stop_for = std::move(stop_for)](
             const std::filesystem::path& path, size_t index) {
    parsing::ParseEnv doc_env = env;
    if (!doc_env.should_stop) doc_env.should_stop = stop_for(index);
    return parsing::parse_document(path, ocr_enabled, ocr_dir, doc_env);
  };
}

// The lengths of `kept`, which holds some of `listed` in their order, from `sizes`, those of
// `listed`; empty when `kept` is not in that order.
std::vector<int64_t> sizes_of_kept(std::span<const std::filesystem::path> listed,
                                   std::span<const int64_t> sizes,
                                   std::span<const std::filesystem::path> kept) {
  std::vector<int64_t> out;
  out.reserve(kept.size());
  size_t at = 0;
  for (const std::filesystem::path& path : kept) {
    while (at < listed.size() && listed[at].native() != path.native()) ++at;
    if (at == listed.size()) return {};
    out.push_back(sizes[at++]);
  }
  return out;
}

// Everything from the settings snapshot to the last document, while the run lock is held.
// Fills run.result; the caller clears the flags and releases the lock afterwards. `sizes`
// holds the lengths of the caller's look at `paths` (see LookedAtFiles), or nothing.
void run_documents(RunContext& run, const IndexRunOptions& options,
                   std::vector<std::filesystem::path> paths, std::vector<int64_t> sizes,
                   bool explicit_run, std::string_view requested_at) {
  store::AppState& state = run.env.state;
  IndexControl& control = state.index_control;
  // A local model that failed to load gets one new attempt per run, whatever the provider.
  if (state.embedder) reset_local_model_error(*state.embedder);
  {
    auto db = run.writes->hold();
    if (!db.poisoned()) {
      // Outcomes an earlier run could not write, while the disk was full, may fit now.
      state.unwritten_outcomes.write_held(*db);
      control.rate_limit_ms.store(
          parse_rate_limit_ms(store::get_setting(*db, kRateLimitSetting, "0")));
    }
  }
  Result<EmbedConfig> config = load_embed_config(state);
  if (!config.ok()) {
    run.result.errors.emplace_back(kDbLockedMessage);
    return;
  }
  run.config = std::move(config).value();
  // The local model keeps its working memory from one document to the next, and gives it
  // back once it has been idle for a while after the run.
  std::optional<LocalModelHold> model_memory;
  if (state.embedder && run.config.provider == kProviderLocal) {
    model_memory.emplace(*state.embedder);
  }
  const std::string signature = compute_embed_signature(run.config);
  run.space = space_fingerprint(signature);

  bool ocr_enabled = false;
  {
    auto db = run.writes->hold();
    if (db.poisoned()) {
      run.result.errors.emplace_back(kDbLockedMessage);
      return;
    }
    ocr_enabled = parse_ocr_enabled(store::get_setting(*db, kOcrEnabledSetting, "false"));
  }
  const std::filesystem::path ocr_dir = state.data_dir / "ocr";

  // The data root's own files never become documents, whichever folder or link led here:
  // their bytes would end up in chunks and in every backup. Files the caller has just looked
  // at passed this test in that look.
  std::vector<std::filesystem::path> looked_at;
  if (sizes.size() == paths.size()) {
    looked_at = paths;
  } else {
    sizes.clear();
    const size_t listed = paths.size();
    store::DataRootFiles own_files(state.data_dir);
    std::erase_if(paths, [&](const std::filesystem::path& path) { return own_files.holds(path); });
    run.result.skipped += static_cast<int64_t>(listed - paths.size());
  }

  {
    // The filter and the id lookups share one hold, and one transaction: one for thousands
    // of queries instead of one each. A marked lock is used all the same; without the
    // transaction each statement stands alone.
    auto db = run.writes->hold();
    Result<sqlite::Transaction> tx = sqlite::Transaction::begin(*db);
    store::RunPaths kept = store::filter_tombstoned_for_run(
        *db, run.kb_id, run.source, explicit_run, std::move(paths), requested_at);
    run.result.skipped += kept.skipped;
    run.docs = std::move(kept.paths);
    run.doc_ids.reserve(run.docs.size());
    for (const std::filesystem::path& path : run.docs) {
      run.doc_ids.push_back(store::find_doc_id(*db, run.kb_id, path));
    }
    // A failed commit keeps only the revived paths' tombstones: their writes are refused.
    if (tx.ok()) (void)tx->commit();
  }

  if (!sizes.empty() && run.docs.size() != looked_at.size()) {
    sizes = sizes_of_kept(looked_at, sizes, run.docs);
  }
  run.parse_ahead.emplace(run.env.shell.runtime(),
                          run_parser(options, ocr_enabled, ocr_dir, stop_for_run(run)), run.docs,
                          sizes);
  std::optional<size_t> cancelled_at;
  for (size_t i = 0; i < run.docs.size(); ++i) {
    const DocOutcome outcome = internal::index_document(run, i);
    run.writes->after_document();
    if (outcome == DocOutcome::kCancelled) {
      cancelled_at = i;
      break;
    }
    if (outcome == DocOutcome::kEndRun) break;
  }
  // Parses still in flight are abandoned; their results are dropped.
  run.parse_ahead.reset();
  // The OCR models kept their working memory from one image to the next; once no run uses
  // them for a while they give it back.
  if (ocr_enabled) parsing::ocr::release_ocr_memory_when_idle(run.env.shell.runtime());
  run.writes->flush();
  // The failures the disk refused meanwhile are written now where they are not on disk yet,
  // before the unfinished documents fail as interrupted.
  {
    auto db = run.writes->hold();
    if (!db.poisoned()) state.unwritten_outcomes.write_held(*db);
  }

  if (cancelled_at) {
    run.result.skipped += static_cast<int64_t>(run.docs.size() - *cancelled_at);
    const size_t closed = close_cancelled_docs(run.env, run.kb_id, run.docs);
    run.result.errors.push_back("index_cancelled: Indexing was cancelled; " +
                                std::to_string(closed) +
                                " unfinished document(s) were closed and can be re-indexed.");
  } else {
    run.writes->counted(
        [&] { store::mark_doc_failed(state, run.kb_id, run.docs, kInterruptedMessage); });
  }

  if (run.result.indexed > 0) {
    auto db = run.writes->hold();
    // A failed write only leaves the previous signature; the vectors carry their space.
    if (!db.poisoned()) (void)store::set_setting(*db, "embed_signature", signature);
  }
}

ImportResult index_pipeline(const RunEnv& env, std::string_view kb_id,
                            std::vector<std::filesystem::path> paths, std::vector<int64_t> sizes,
                            std::string_view source, bool explicit_run,
                            std::string_view requested_at, const IndexRunOptions& options) {
  ImportResult result;
  store::AppState& state = env.state;
  if (state.db.lock().poisoned()) {
    result.errors.emplace_back(kDbLockedMessage);
    return result;
  }

  std::optional<runtime::TimedLock::Permit> permit =
      state.index_run_lock.acquire_for(options.lock_timeout, env.shell.runtime().stop_token());
  if (!permit) {
    result.skipped = static_cast<int64_t>(paths.size());
    result.errors.emplace_back(kIndexBusyMessage);
    LockSpan span(env);
    store::mark_doc_failed(state, kb_id, paths, kIndexBusyMessage);
    return result;
  }
  RunningScope running(state.index_control);

  RunContext run{.env = env,
                 .kb_id = std::string(kb_id),
                 .source = std::string(source),
                 .config = {},
                 .space = 0,
                 .embed = options.embed ? options.embed : default_embed(state),
                 .sleep = options.sleep ? options.sleep : default_sleep(env.shell.runtime()),
                 .docs = {},
                 .doc_ids = {},
                 .parse_ahead = std::nullopt,
                 .writes = nullptr,
                 .result = {}};
  {
    internal::RunWrites writes(run, options.group_age);
    run.writes = &writes;
    run_documents(run, options, std::move(paths), std::move(sizes), explicit_run, requested_at);
  }
  return std::move(run.result);
}

}  // namespace

ImportResult run_index_job(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                           std::vector<std::filesystem::path> paths, std::string_view source,
                           bool explicit_run, const IndexRunOptions& options) {
  return run_index_job(shell, state, kb_id, LookedAtFiles{.paths = std::move(paths), .sizes = {}},
                       source, explicit_run, options);
}

ImportResult run_index_job(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                           LookedAtFiles files, std::string_view source, bool explicit_run,
                           const IndexRunOptions& options) {
  std::vector<std::filesystem::path>& paths = files.paths;
  // Taken before the wait for the run lock: a deletion made while this run is queued is
  // newer than the request and keeps its path out.
  const std::string requested_at = now_iso();
  const RunEnv env{shell, state, options.lock_stats};
  ImportResult result = index_pipeline(env, kb_id, paths, std::move(files.sizes), source,
                                       explicit_run, requested_at, options);
  {
    LockSpan span(env);
    store::mark_doc_failed(state, kb_id, paths, kInterruptedMessage);
    auto db = state.db.lock();
    if (!db.poisoned()) state.unwritten_outcomes.write_held(*db);
  }
  retrieval::invalidate_vector_cache(state.vector_cache);
  emit_index_done(shell, result);
  return result;
}

}  // namespace tess::indexing
