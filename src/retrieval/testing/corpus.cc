/*
 * Fills a database with one generated knowledge base. write_corpus walks the chunk numbers in
 * order, and each number alone decides the chunk's document, its kind of text and its rare words,
 * while one generator state, handed from chunk to chunk, picks the filler words. Each text is
 * embedded as it is made, and its rows go in under the same transaction as the settings that
 * describe the vectors.
 */
#include "retrieval/testing/corpus.h"

#include <vector>

#include "indexing/hash_embedder.h"
#include "indexing/vector_blob.h"
#include "store/db/settings.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::retrieval::testing {
namespace {

constexpr size_t kChunksPerDoc = 10;

// A linear congruential step modulo 2^64. The low bits of such a generator repeat after short
// periods, so only the upper 31 are handed out.
uint64_t next_random(uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 33;
}

// Sixteen syllables make a vocabulary of 4,096 three-syllable words.
std::string latin_words(size_t count, uint64_t& s) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                     "ba", "de", "fi", "go", "hu", "je", "po", "ze"};
  std::string out;
  for (size_t w = 0; w < count; ++w) {
    const uint64_t r = next_random(s) % 4096;
    // Each word brings its own leading space, so the result can follow a colon directly.
    out += ' ';
    // Four bits of r pick each syllable, lowest first: r = 0x021 gives 1, 2, 0, so "lomika".
    for (int k = 0; k < 3; ++k) out += kSyllables[(r >> (4 * k)) & 15];
  }
  return out;
}

// About 400 ideographs of common two-ideograph words, with a comma now and then.
std::string chinese_text(uint64_t& s) {
  static const char* kWords[] = {
      "时间", "问题", "工作", "发展", "社会", "经济", "技术", "系统", "方法", "研究", "数据",
      "信息", "管理", "服务", "市场", "企业", "国家", "世界", "历史", "文化", "教育", "学生",
      "老师", "学校", "城市", "生活", "环境", "能源", "交通", "网络", "计算", "程序", "设计",
      "结构", "功能", "过程", "结果", "原因", "影响", "作用", "关系", "条件", "水平", "质量",
      "标准", "规则", "内容", "形式", "方向", "目标", "任务", "计划", "政策", "资源", "产品",
      "价格", "成本", "效率", "安全", "健康", "科学", "理论", "实践", "经验"};
  constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::string out = "这个模型的检索结果很好。";
  // 190 words of two ideographs and the opening sentence's 11 make 391.
  for (int w = 0; w < 190; ++w) {
    out += kWords[next_random(s) % kWordCount];
    if (w % 7 == 6) out += "，";
  }
  out += "。";
  return out;
}

}  // namespace

indexing::EmbedConfig corpus_embed_config(uint64_t dim) {
  indexing::EmbedConfig config;
  config.provider = "hash";
  config.dim = dim;
  return config;
}

// A Chinese text draws 190 numbers from the generator and a Latin one 16, so a chunk's text
// depends on all chunks made before it: the same texts come only from the same seed and the same
// order.
std::string corpus_chunk_text(size_t i, uint64_t& s) {
  if (i % 10 == 3) return "Meeting " + std::to_string(i) + "：" + chinese_text(s);
  std::string out = "Meeting notes " + std::to_string(i) + ":" + latin_words(16, s);
  // Numbers that leave 17 here end in 7, so a chunk with this word also gets the Chinese sentence
  // below; none of the three endings can fall on a Chinese chunk, whose number ends in 3.
  if (i % 5000 == 17) out += " quasar";
  if (i % 100 == 41) out += " lantern";
  if (i % 10 == 7) out += " 知识库中的文档被切分。";
  return out;
}

Status write_corpus(sqlite::Connection& conn, const CorpusOptions& options) {
  const std::string signature = indexing::compute_embed_signature(corpus_embed_config(options.dim));
  // Derived from the same signature that is stored as a setting below, so rows and settings name
  // one vector space.
  const int64_t space = indexing::space_to_column(indexing::space_fingerprint(signature));
  const std::string& kb = options.kb_id;
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement insert,
        conn.prepare("INSERT INTO kbs(id, name, created_at, updated_at) VALUES(?1,?1,'t','t')"));
    TESS_TRY(insert.bind_all(kb));
    TESS_TRY(insert.run());
  }
  TESS_TRY(store::set_setting(conn, "embed_provider", "hash"));
  TESS_TRY(store::set_setting(conn, "embed_dim", std::to_string(options.dim)));
  TESS_TRY(store::set_setting(conn, "embed_signature", signature));
  if (options.keyword_index_ready) {
    TESS_TRY(store::set_setting(conn, store::fts_kb_key(kb), std::string(store::kFtsKbReady)));
  }
  TESS_ASSIGN_OR_RETURN(sqlite::Statement doc,
                        conn.prepare("INSERT INTO docs(id, kb_id, name, path, doc_type, status, "
                                     "progress, updated_at, searchable) "
                                     "VALUES(?1,?2,?3,?4,'TXT','indexed',100,'t',1)"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement chunk,
                        conn.prepare("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, "
                                     "tokens, created_at) VALUES(?1,?2,?3,1,?4,?5,10,'t')"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement vector,
                        conn.prepare("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) "
                                     "VALUES(?1,?2,?3,?4,?5)"));
  // Restarts with each call, so two knowledge bases of one size hold the same texts under
  // different ids.
  uint64_t s = 42;
  for (size_t i = 0; i < options.chunks; ++i) {
    const std::string doc_id = kb + "_doc_" + std::to_string(i / kChunksPerDoc);
    // A document's row goes in before its first chunk. With 25 chunks, numbers 0, 10 and 20 open
    // three documents, the last holding five chunks.
    if (i % kChunksPerDoc == 0) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      TESS_TRY(doc.reset());
      TESS_TRY(doc.bind_all(doc_id, kb, doc_id + ".txt", "/corpus/" + doc_id + ".txt"));
      TESS_TRY(doc.run());
    }
    // Chunk 23 becomes "_doc_2_c3" after the knowledge base's id, with 3 as its ord.
    const std::string id = doc_id + "_c" + std::to_string(i % kChunksPerDoc);
    const std::string text = corpus_chunk_text(i, s);
    TESS_TRY(chunk.reset());
    TESS_TRY(chunk.bind_all(id, doc_id, kb, static_cast<int64_t>(i % kChunksPerDoc), text));
    TESS_TRY(chunk.run());
    const std::vector<uint8_t> blob =
        indexing::vector_to_blob(indexing::hash_embed_text(text, options.dim));
    TESS_TRY(vector.reset());
    TESS_TRY(vector.bind_all(id, kb, static_cast<int64_t>(options.dim), sqlite::Blob(blob), space));
    TESS_TRY(vector.run());
  }
  return tx.commit();
}

}  // namespace tess::retrieval::testing
