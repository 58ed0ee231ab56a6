#include "indexing/run/pending_writes.h"

#include <utility>

#include "store/docs/doc_write.h"

namespace tess::indexing::internal {
namespace {

// What a document holds in memory, near enough: its texts and its vectors' floats.
size_t held_bytes(const FinishedDoc& doc) {
  size_t bytes = 0;
  for (const parsing::PageText& page : doc.pages) bytes += page.text.size();
  for (const text::TextChunk& chunk : doc.chunks) bytes += chunk.text.size();
  for (const std::vector<float>& vector : doc.vectors) bytes += vector.size() * sizeof(float);
  return bytes;
}

}  // namespace

void PendingWrites::add(FinishedDoc doc) {
  bytes_ += held_bytes(doc);
  docs_.push_back(std::move(doc));
  if (docs_.size() >= kMaxDocs || bytes_ >= kMaxBytes || !run_.commits->is_open()) write();
}

void PendingWrites::write() {
  // Lost before: what it held fails now, and these documents are written on their own.
  run_.commits->end_if_lost();
  if (docs_.empty()) return;
  // Taken out first: reporting an outcome may lead back here.
  std::vector<FinishedDoc> docs = std::move(docs_);
  docs_.clear();
  bytes_ = 0;

  std::vector<store::ParsedDocument> parsed;
  parsed.reserve(docs.size());
  for (const FinishedDoc& doc : docs) {
    parsed.push_back(store::ParsedDocument{.doc_id = doc.doc.id,
                                           .path = &doc.doc.path,
                                           .pages = doc.pages,
                                           .chunks = doc.chunks,
                                           .vectors = doc.vectors,
                                           .fingerprint = doc.fingerprint});
  }
  const std::vector<Result<size_t>> written = [&] {
    LockSpan span(run_.env);
    return store::write_parsed_documents(run_.env.state, run_.kb_id, parsed, run_.space,
                                         run_.source);
  }();
  // Lost during the write: the store failed those it wrote inside the group; the earlier
  // documents of the group fail here, before these are counted.
  run_.commits->end_if_lost();
  for (size_t i = 0; i < docs.size(); ++i) report_write(run_, docs[i].doc, written[i]);
}

}  // namespace tess::indexing::internal
