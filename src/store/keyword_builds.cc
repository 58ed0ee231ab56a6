/*
 * Claims are entries in a mutex-guarded set, each taken out again by the deleter of the shared
 * pointer handed to the caller.
 */
#include "store/keyword_builds.h"

namespace tess::store {

KeywordBuilds::KeywordBuilds() : ids_(std::make_shared<Ids>()) {}

KeywordBuilds::Claim KeywordBuilds::claim(std::string_view kb_id) {
  {
    std::lock_guard lock(ids_->mu);
    if (!ids_->held.emplace(kb_id).second) return nullptr;
  }
  return Claim(new const std::string(kb_id), [ids = ids_](const std::string* id) {
    {
      std::lock_guard lock(ids->mu);
      ids->held.erase(*id);
    }
    delete id;
  });
}

}  // namespace tess::store
