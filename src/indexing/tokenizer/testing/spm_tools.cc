/*
 * Runs command-line tools as child processes and rewrites a trained model's protobuf bytes as
 * JSON. Each tool call goes through run_program, which leaves its output in files that read_file
 * or the caller picks up afterwards. The conversion needs no process: it walks the model's
 * top-level fields once with Wire, collecting pieces and the character map, and then builds the
 * JSON tree from them. The first failure ends a call and comes back as its Status or Result.
 */
#include "indexing/tokenizer/testing/spm_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "wrap/crypto/base64.h"

// POSIX leaves this declaration to the program; through it the child inherits the environment of
// this process.
extern char** environ;

namespace tess::indexing::testing {

Status run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path,
                   const std::filesystem::path& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as standard input, a tool that tries to read it sees end of file at once
  // instead of waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // An empty path adds no redirection, so the child writes to the standard output of this process.
  if (!stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The array borrows the strings of `argv` and must end in a null pointer. The cast only
  // satisfies the C signature, as posix_spawnp does not modify the strings.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, so the message is made from
  // `rc`.
  if (rc != 0) return Error::text(argv[0] + ": " + std::strerror(rc));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return Error::text(argv[0] + ": wait failed");
  // A child killed by a signal has no exit code, so WIFEXITED has to be tested before WEXITSTATUS
  // means anything.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error::text(argv[0] + " failed, see " + stderr_path.string());
  }
  return ok_status();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::text("cannot read " + path.string());
  std::ostringstream s;
  // Inserting the buffer of an empty file sets the fail bit of `s`, but str() still gives the
  // empty string, so an empty file is not an error.
  s << in.rdbuf();
  return s.str();
}

// A line feed at the very end opens no further line, while blank lines inside are kept:
// "a\r\n\nb\n" gives "a", "" and "b", and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

Result<std::vector<std::string>> read_gz_lines(const std::filesystem::path& gz,
                                               const std::filesystem::path& work_dir) {
  // stem() drops just the last extension, so "x.en.txt.gz" unpacks to "x.en.txt"; archives of the
  // same name overwrite each other's output in `work_dir`.
  const std::filesystem::path out = work_dir / gz.stem();
  TESS_TRY(run_program({"gzip", "-dc", gz.string()}, out, work_dir / "gzip.log"));
  TESS_ASSIGN_OR_RETURN(std::string text, read_file(out));
  return split_lines(text);
}

Status train_spm_model(const std::filesystem::path& dir, const std::string& name,
                       const std::filesystem::path& corpus, int vocab_size, bool byte_fallback) {
  // The normalisation rule chosen here ends up in the model as the character map that
  // spm_model_to_tokenizer_json copies out.
  return run_program(
      {"spm_train", "--input=" + corpus.string(), "--model_prefix=" + (dir / name).string(),
       "--vocab_size=" + std::to_string(vocab_size), "--model_type=unigram",
       "--normalization_rule_name=nmt_nfkc", "--character_coverage=0.9995", "--num_threads=2",
       std::string("--byte_fallback=") + (byte_fallback ? "true" : "false")},
      {}, dir / (name + ".train.log"));
}

namespace {

// A reader of the protobuf wire format, enough for the fields of a .model file.
class Wire {
 public:
  // Wire and the Field::bytes it hands out are views, so the buffer must outlive both.
  explicit Wire(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }

  // Each byte carries seven bits, lowest group first, and its top bit says that more follow: AC 02
  // gives 0x2C + (2 << 7) = 300. After ten bytes without an end the value cannot fit 64 bits and
  // the read fails.
  Result<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (done()) return Error::text("protobuf: cut short");
      const uint8_t b = static_cast<uint8_t>(bytes_[pos_++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return Error::text("protobuf: varint too long");
  }

  // One field: its number, wire type and, for length-delimited and fixed types, its bytes.
  struct Field {
    uint32_t number = 0;
    uint32_t type = 0;
    uint64_t value = 0;
    std::string_view bytes;
  };
  Result<Field> field() {
    TESS_ASSIGN_OR_RETURN(uint64_t key, varint());
    // The low three bits of the key are the wire type and the rest the field number: 0x0A is field
    // 1 of type 2, 0x15 is field 2 of type 5.
    Field f{static_cast<uint32_t>(key >> 3), static_cast<uint32_t>(key & 7), 0, {}};
    size_t n = 0;
    switch (f.type) {
      case 0: {
        TESS_ASSIGN_OR_RETURN(f.value, varint());
        return f;
      }
      case 1:
        n = 8;
        break;
      case 2: {
        TESS_ASSIGN_OR_RETURN(uint64_t len, varint());
        n = static_cast<size_t>(len);
        break;
      }
      case 5:
        n = 4;
        break;
      default:
        return Error::text("protobuf: unsupported wire type");
    }
    // Comparing with what is left, not adding `n` to `pos_`, keeps a huge length from overflowing;
    // `pos_` never passes the end, so the subtraction cannot wrap.
    if (n > bytes_.size() - pos_) return Error::text("protobuf: cut short");
    f.bytes = bytes_.substr(pos_, n);
    pos_ += n;
    return f;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The defaults stand for fields absent from the wire, so a piece without a type counts as NORMAL.
struct SpmPiece {
  std::string piece;
  float score = 0;
  int type = 1;  // NORMAL 1, UNKNOWN 2, CONTROL 3, USER_DEFINED 4, UNUSED 5, BYTE 6
};

Result<SpmPiece> read_piece(std::string_view bytes) {
  SpmPiece p;
  Wire w(bytes);
  while (!w.done()) {
    TESS_ASSIGN_OR_RETURN(Wire::Field f, w.field());
    if (f.number == 1 && f.type == 2) p.piece = std::string(f.bytes);
    // Wire type 5 guarantees four bytes. They may be unaligned, hence the copy, which takes the
    // host to be little-endian like the wire.
    if (f.number == 2 && f.type == 5) std::memcpy(&p.score, f.bytes.data(), 4);
    if (f.number == 3 && f.type == 0) p.type = static_cast<int>(f.value);
  }
  return p;
}

Result<std::string> read_charsmap(std::string_view normalizer_spec) {
  Wire w(normalizer_spec);
  while (!w.done()) {
    TESS_ASSIGN_OR_RETURN(Wire::Field f, w.field());
    if (f.number == 2 && f.type == 2) return std::string(f.bytes);
  }
  return std::string();
}

OrderedJson special_item(const char* name) {
  return OrderedJson{{"SpecialToken", {{"id", name}, {"type_id", 0}}}};
}

OrderedJson sequence_item(const char* name) {
  return OrderedJson{{"Sequence", {{"id", name}, {"type_id", 0}}}};
}

}  // namespace

Result<std::string> spm_model_to_tokenizer_json(std::string_view model) {
  std::vector<SpmPiece> pieces;
  std::string charsmap;
  Wire w(model);
  while (!w.done()) {
    TESS_ASSIGN_OR_RETURN(Wire::Field f, w.field());
    if (f.number == 1 && f.type == 2) {
      TESS_ASSIGN_OR_RETURN(SpmPiece p, read_piece(f.bytes));
      pieces.push_back(std::move(p));
    } else if (f.number == 3 && f.type == 2) {
      TESS_ASSIGN_OR_RETURN(charsmap, read_charsmap(f.bytes));
    }
  }

  OrderedJson vocab = OrderedJson::array();
  OrderedJson added = OrderedJson::array();
  OrderedJson special_tokens = OrderedJson::object();
  // Stays 0 when no piece has the UNKNOWN type.
  int64_t unk_id = 0;
  bool byte_fallback = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const SpmPiece& p = pieces[i];
    // A piece's position in the file is its id, so every piece goes in, whatever its type, and the
    // order must not change.
    vocab.push_back(OrderedJson::array({p.piece, static_cast<double>(p.score)}));
    if (p.type == 6) byte_fallback = true;
    if (p.type == 2) unk_id = static_cast<int64_t>(i);
    // Control and unknown pieces are also listed as added tokens. Being marked not normalised,
    // they are looked for in the raw text, before the normaliser runs.
    if (p.type == 2 || p.type == 3) {
      added.push_back(OrderedJson{{"id", i},
                                  {"content", p.piece},
                                  {"single_word", false},
                                  {"lstrip", false},
                                  {"rstrip", false},
                                  {"normalized", false},
                                  {"special", true}});
      special_tokens[p.piece] =
          OrderedJson{{"id", p.piece}, {"ids", OrderedJson::array({i})}, {"tokens", {p.piece}}};
    }
  }
  const std::string marker = "\xE2\x96\x81";
  const std::span<const uint8_t> map_bytes(reinterpret_cast<const uint8_t*>(charsmap.data()),
                                           charsmap.size());
  OrderedJson root;
  root["version"] = "1.0";
  root["truncation"] = nullptr;
  root["padding"] = nullptr;
  root["added_tokens"] = added;
  // SentencePiece drops blanks at both ends and folds runs of them into one; a blank is
  // U+0020 only, whatever other white space the character map leaves.
  root["normalizer"] = {
      {"type", "Sequence"},
      {"normalizers",
       {{{"type", "Precompiled"}, {"precompiled_charsmap", crypto::base64_encode(map_bytes)}},
        {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}},
        {{"type", "Replace"}, {"pattern", {{"Regex", "\\A "}}}, {"content", ""}},
        {{"type", "Replace"}, {"pattern", {{"Regex", " \\z"}}}, {"content", ""}}}}};
  // By now "  a  b " has been reduced to "a b", which Metaspace marks as "▁a▁b".
  root["pre_tokenizer"] = {
      {"type", "Metaspace"}, {"replacement", marker}, {"add_prefix_space", true}};
  // The template names <s> and </s>, whose ids are looked up in `special_tokens`; that object has
  // them only if the model holds them as control pieces.
  root["post_processor"] = {
      {"type", "TemplateProcessing"},
      {"single", {special_item("<s>"), sequence_item("A"), special_item("</s>")}},
      {"pair",
       {special_item("<s>"), sequence_item("A"), special_item("</s>"), special_item("</s>"),
        sequence_item("B"), special_item("</s>")}},
      {"special_tokens", special_tokens}};
  root["decoder"] = {{"type", "Metaspace"}, {"replacement", marker}, {"add_prefix_space", true}};
  root["model"] = {
      {"type", "Unigram"}, {"unk_id", unk_id}, {"vocab", vocab}, {"byte_fallback", byte_fallback}};
  return root.dump();
}

}  // namespace tess::indexing::testing
