// The knowledge bases whose keyword-index build runs in this process. The build's state in
// the database ("building:...") outlives the process that wrote it; only this record tells a
// build in progress from one whose process ended half-way, whose state is stale.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tess::store {

class KeywordBuilds {
 public:
  // Held by one build for its whole length; the claim ends with its last copy.
  using Claim = std::shared_ptr<const void>;

  KeywordBuilds();

  // The claim on `kb_id`'s build, or null while another claim on it is held.
  Claim claim(std::string_view kb_id);

 private:
  struct Ids {
    std::mutex mu;
    std::set<std::string, std::less<>> held;
  };
  // Shared with the claims, so a claim may outlive this record.
  std::shared_ptr<Ids> ids_;
};

}  // namespace tess::store
