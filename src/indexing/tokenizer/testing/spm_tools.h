// Test helpers of the tokenizer: running the SentencePiece tools and turning a trained
// SentencePiece model into the tokenizer.json such a model ships with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::indexing::testing {

// Runs argv (argv[0] looked up on PATH) and waits; standard output goes to `stdout_path`
// when given, standard error to `stderr_path`. Fails unless the program exits with 0.
Status run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path,
                   const std::filesystem::path& stderr_path);

Result<std::string> read_file(const std::filesystem::path& path);

// The lines of `text`, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

// The lines of a gzip-compressed text file, unpacked into `work_dir` with gzip.
Result<std::vector<std::string>> read_gz_lines(const std::filesystem::path& gz,
                                               const std::filesystem::path& work_dir);

// Trains a SentencePiece Unigram model with NFKC-based normalisation on `corpus` (one
// sentence a line) into `<dir>/<name>.model`; the trainer's log goes to <name>.train.log.
Status train_spm_model(const std::filesystem::path& dir, const std::string& name,
                       const std::filesystem::path& corpus, int vocab_size, bool byte_fallback);

// The tokenizer.json of a SentencePiece Unigram model (the bytes of its .model file): the
// model's precompiled character map and its blank folding as normaliser, Metaspace,
// the Unigram vocabulary with the model's ids and scores (byte fallback when the model has
// byte pieces), and <s> ... </s> around each sequence.
Result<std::string> spm_model_to_tokenizer_json(std::string_view model);

}  // namespace tess::indexing::testing
