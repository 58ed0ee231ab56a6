// Removal of the files of a deleted knowledge base's documents. Only plain removals: a
// symbolic link is removed as a link and never followed, a folder is never removed, and
// nothing inside the data root (database, vault, models) is touched, whatever a row says.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tess::library {

struct DocFile {
  std::string path;    // the docs row's path text
  std::string source;  // the docs row's source
};

// Whether a document's own file may be removed with its knowledge base: the one place that
// decides it. Only files the application itself took in (an upload or a mounted folder)
// qualify; a row of any other origin keeps its file. A path that arrived from outside, such
// as one named inside a restored backup file, is not the user's choice and must be kept out
// here.
bool may_remove_doc_file(const DocFile& file);

// Removes each eligible file in order; every failure (already gone, access denied, a
// folder) is passed over. Returns the paths that were removed.
std::vector<std::string> remove_doc_files(std::span<const DocFile> files,
                                          const std::filesystem::path& data_root);

}  // namespace tess::library
