/*
 * Turns the text of a backup into a BackupManifest, or into the first error met. The entry point
 * checks the encoding of the whole text, then read_manifest walks it once, handing nested values
 * to the readers of the single records. Those readers share one cursor, and each leaves it just
 * past the value it read, so the caller can go on with the next member. read_record holds the
 * rules for keys, positions and absent members; the record readers supply a table of fields and a
 * switch that stores member i.
 */
#include "backup/backup_format.h"

#include <array>
#include <cstddef>
#include <utility>

#include "backup/json_cursor.h"
#include "base/utf8.h"

namespace tess::backup {
namespace {

// One declared member of a record, in declaration order (its position in the array form).
// A required member that is absent fails the read; any other keeps the value the record
// was built with.
struct Field {
  std::string_view key;
  bool required;
};

// Moves the value into the slot, or hands the error on and leaves the slot as it was. T is deduced
// from both arguments, so a reader whose type differs from the member's, such as read_i64 for an
// optional member, does not compile.
template <typename T>
Status assign(T& slot, Result<T> value) {
  if (!value.ok()) return std::move(value).error();
  slot = std::move(value).value();
  return ok_status();
}

// Reads one record given as an object or as an array of its members in declaration order.
// `read_field(i)` reads the value of member i from the cursor.
template <size_t N, typename ReadField>
Status read_record(JsonCursor& c, std::string_view name, const std::array<Field, N>& fields,
                   ReadField&& read_field) {
  const std::string expected = "struct " + std::string(name);
  TESS_ASSIGN_OR_RETURN(const JsonCursor::Container form, c.begin_record(expected));
  if (form == JsonCursor::Container::kObject) {
    // Marks members by position, both to refuse a repeated key and to find required ones that
    // never came.
    std::array<bool, N> seen{};
    while (true) {
      TESS_ASSIGN_OR_RETURN(const std::optional<std::string> key, c.next_key());
      if (!key) break;
      // N stands for an undeclared key. Keys are compared exactly, so `Name` does not match
      // `name`.
      size_t index = N;
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key == *key) {
          index = i;
          break;
        }
      }
      if (index == N) {
        // The value has to be consumed, or next_key would meet it where it expects a comma or
        // brace. Undeclared keys are not marked, so they may repeat.
        TESS_TRY(c.skip_value());
        continue;
      }
      if (seen[index]) return c.error_here("duplicate field `" + *key + "`");
      seen[index] = true;
      TESS_TRY(read_field(index));
    }
    // The closing brace is already consumed, so the error points at it. Only the first absent
    // member in declaration order is named.
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) {
        return c.error_here("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return ok_status();
  }
  for (size_t i = 0; i < N; ++i) {
    TESS_ASSIGN_OR_RETURN(const bool more, c.next_element());
    if (more) {
      TESS_TRY(read_field(i));
      continue;
    }
    // The array ended before member i, which is fine if no required member is left. The length
    // reported is the position of the first required one, not the count read: a manifest of two
    // elements lacks the optional member 2, then the required kb, and reports 3.
    for (size_t j = i; j < N; ++j) {
      if (fields[j].required) {
        return c.error_here("invalid length " + std::to_string(j) + ", expected " + expected +
                            " with " + std::to_string(N) + " elements");
      }
    }
    return ok_status();
  }
  // All N members are read, but the closing bracket is not. This call consumes it when it returns
  // false; a further element is an error.
  TESS_ASSIGN_OR_RETURN(const bool extra, c.next_element());
  if (extra) return c.error_at_next("trailing characters");
  return ok_status();
}

// Each element is built in place first, so absent members keep their initial values while read_one
// fills the rest. On failure the last element stays partly filled in `out`; parse_backup_manifest
// then returns the error and not the manifest.
template <typename T, typename ReadOne>
Status read_list(JsonCursor& c, std::vector<T>& out, ReadOne read_one) {
  TESS_TRY(c.begin_list());
  while (true) {
    TESS_ASSIGN_OR_RETURN(const bool more, c.next_element());
    if (!more) return ok_status();
    out.emplace_back();
    TESS_TRY(read_one(c, out.back()));
  }
}

// The case numbers are positions in kFields, so a member inserted or moved in the table needs the
// switch changed with it; the same holds for the other record readers. `note` may be absent but
// not null, while the four members after it accept both.
Status read_kb(JsonCursor& c, BackupKb& kb) {
  static constexpr std::array<Field, 6> kFields = {{
      {"name", true},
      {"note", false},
      {"createdAt", false},
      {"updatedAt", false},
      {"mountedPath", false},
      {"ignoreRules", false},
  }};
  return read_record(c, "BackupKb", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(kb.name, c.read_string());
      case 1:
        return assign(kb.note, c.read_string());
      case 2:
        return assign(kb.created_at, c.read_opt_string());
      case 3:
        return assign(kb.updated_at, c.read_opt_string());
      case 4:
        return assign(kb.mounted_path, c.read_opt_string());
      default:
        return assign(kb.ignore_rules, c.read_opt_string());
    }
  });
}

// Of the optional members only `error` accepts null; the others keep 0 or an empty string when
// absent and fail on null.
Status read_doc(JsonCursor& c, BackupDoc& doc) {
  static constexpr std::array<Field, 9> kFields = {{
      {"id", true},
      {"name", true},
      {"path", true},
      {"docType", true},
      {"sizeBytes", false},
      {"error", false},
      {"source", false},
      {"updatedAt", false},
      {"hash", false},
  }};
  return read_record(c, "BackupDoc", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(doc.id, c.read_string());
      case 1:
        return assign(doc.name, c.read_string());
      case 2:
        return assign(doc.path, c.read_string());
      case 3:
        return assign(doc.doc_type, c.read_string());
      case 4:
        return assign(doc.size_bytes, c.read_i64());
      case 5:
        return assign(doc.error, c.read_opt_string());
      case 6:
        return assign(doc.source, c.read_string());
      case 7:
        return assign(doc.updated_at, c.read_string());
      default:
        return assign(doc.hash, c.read_string());
    }
  });
}

// All members are required, so the array form needs exactly four elements.
Status read_page(JsonCursor& c, BackupPage& page) {
  static constexpr std::array<Field, 4> kFields = {{
      {"docId", true},
      {"page", true},
      {"ord", true},
      {"text", true},
  }};
  return read_record(c, "BackupPage", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(page.doc_id, c.read_string());
      case 1:
        return assign(page.page, c.read_i64());
      case 2:
        return assign(page.ord, c.read_i64());
      default:
        return assign(page.text, c.read_string());
    }
  });
}

Status read_chunk(JsonCursor& c, BackupChunk& chunk) {
  static constexpr std::array<Field, 7> kFields = {{
      {"id", true},
      {"docId", true},
      {"page", true},
      {"ord", true},
      {"text", true},
      {"tokens", true},
      {"createdAt", true},
  }};
  return read_record(c, "BackupChunk", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(chunk.id, c.read_string());
      case 1:
        return assign(chunk.doc_id, c.read_string());
      case 2:
        return assign(chunk.page, c.read_i64());
      case 3:
        return assign(chunk.ord, c.read_i64());
      case 4:
        return assign(chunk.text, c.read_string());
      case 5:
        return assign(chunk.tokens, c.read_i64());
      default:
        return assign(chunk.created_at, c.read_string());
    }
  });
}

Status read_vector(JsonCursor& c, BackupVector& vector) {
  static constexpr std::array<Field, 4> kFields = {{
      {"chunkId", true},
      {"dim", true},
      {"vec", true},
      {"space", false},
  }};
  return read_record(c, "BackupVector", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(vector.chunk_id, c.read_string());
      case 1:
        return assign(vector.dim, c.read_i64());
      case 2:
        return assign(vector.vec, c.read_string());
      default:
        return assign(vector.space, c.read_i64());
    }
  });
}

Status read_session(JsonCursor& c, BackupSession& session) {
  static constexpr std::array<Field, 5> kFields = {{
      {"id", true},
      {"title", true},
      {"createdAt", false},
      {"updatedAt", false},
      {"archived", false},
  }};
  return read_record(c, "BackupSession", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(session.id, c.read_string());
      case 1:
        return assign(session.title, c.read_string());
      case 2:
        return assign(session.created_at, c.read_string());
      case 3:
        return assign(session.updated_at, c.read_string());
      default:
        return assign(session.archived, c.read_bool());
    }
  });
}

Status read_message(JsonCursor& c, BackupMessage& message) {
  // degradedReason is declared before ord; the order matters for the array form only.
  static constexpr std::array<Field, 12> kFields = {{
      {"sessionId", true},
      {"role", true},
      {"content", true},
      {"evidenceJson", false},
      {"traceId", false},
      {"at", false},
      {"latencyMs", false},
      {"tokensIn", false},
      {"tokensOut", false},
      {"failed", false},
      {"degradedReason", false},
      {"ord", false},
  }};
  return read_record(c, "BackupMessage", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(message.session_id, c.read_string());
      case 1:
        return assign(message.role, c.read_string());
      case 2:
        return assign(message.content, c.read_string());
      case 3:
        // The member is a string that contains JSON; an array written directly in its place fails
        // as a sequence.
        return assign(message.evidence_json, c.read_string());
      case 4:
        return assign(message.trace_id, c.read_opt_string());
      case 5:
        return assign(message.at, c.read_string());
      case 6:
        return assign(message.latency_ms, c.read_opt_i64());
      case 7:
        return assign(message.tokens_in, c.read_opt_i64());
      case 8:
        return assign(message.tokens_out, c.read_opt_i64());
      case 9:
        return assign(message.failed, c.read_bool());
      case 10:
        return assign(message.degraded_reason, c.read_opt_string());
      default:
        return assign(message.ord, c.read_i64());
    }
  });
}

// An array needs at least four elements to reach the required kb, so an absent signature has to be
// written as null at position 2. The lists may be left out, but null in their place is refused.
Status read_manifest(JsonCursor& c, BackupManifest& m) {
  static constexpr std::array<Field, 10> kFields = {{
      {"format", true},
      {"version", true},
      {"embedSignature", false},
      {"kb", true},
      {"docs", false},
      {"pages", false},
      {"chunks", false},
      {"vectors", false},
      {"sessions", false},
      {"messages", false},
  }};
  return read_record(c, "BackupManifest", kFields, [&](size_t i) -> Status {
    switch (i) {
      case 0:
        return assign(m.format, c.read_string());
      case 1:
        return assign(m.version, c.read_u32());
      case 2:
        return assign(m.embed_signature, c.read_opt_string());
      case 3:
        return read_kb(c, m.kb);
      case 4:
        return read_list(c, m.docs, read_doc);
      case 5:
        return read_list(c, m.pages, read_page);
      case 6:
        return read_list(c, m.chunks, read_chunk);
      case 7:
        return read_list(c, m.vectors, read_vector);
      case 8:
        return read_list(c, m.sessions, read_session);
      default:
        return read_list(c, m.messages, read_message);
    }
  });
}

}  // namespace

Result<BackupManifest> parse_backup_manifest(std::string_view text) {
  JsonCursor cursor(text);
  // Strings are later copied byte for byte without a look at their encoding, so the whole text is
  // checked first; bad bytes are thus reported even when a syntax error comes earlier. error_at
  // takes a count of consumed bytes, hence offset + 1 to include the bad byte: offset 0 gives
  // column 1.
  if (const std::optional<size_t> bad = utf8_error_offset(text)) {
    return cursor.error_at("invalid UTF-8", *bad + 1);
  }
  BackupManifest manifest;
  TESS_TRY(read_manifest(cursor, manifest));
  // The manifest ends at its own closing bracket; only white space may follow.
  TESS_TRY(cursor.finish());
  return manifest;
}

}  // namespace tess::backup
