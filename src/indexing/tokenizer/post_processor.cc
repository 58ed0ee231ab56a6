/*
 * Reads a template of special tokens around one sequence and fills it with a text's ids. Both
 * accepted kinds of definition end up as the same list of items, which are either the sequence
 * itself or fixed ids. Applying the template walks that list once and writes ids, type ids and the
 * attention mask with equal lengths.
 */
#include "indexing/tokenizer/post_processor.h"

#include <string>

#include "base/json.h"
#include "indexing/tokenizer/json_fields.h"

namespace tess::indexing {

namespace {

// The ids a template's {"SpecialToken": {"id": name}} stands for.
Result<std::vector<int64_t>> special_ids(const Json& def, const std::string& name) {
  const Json* table = find_field(def, "special_tokens");
  // A missing table and a missing name both end in the error below.
  const Json* entry = table != nullptr ? find_field(*table, name) : nullptr;
  if (entry == nullptr) {
    return malformed("post_processor template names the unknown special token " + name);
  }
  const Json* ids = find_field(*entry, "ids");
  if (ids == nullptr || !ids->is_array()) {
    return malformed("post_processor special token " + name + " has no \"ids\" list");
  }
  std::vector<int64_t> out;
  for (const Json& id : *ids) {
    if (!id.is_number_integer()) {
      return malformed("post_processor special token " + name + " has a non-integer id");
    }
    out.push_back(id.get<int64_t>());
  }
  return out;
}

// ["</s>", 2] of RobertaProcessing and BertProcessing.
Result<int64_t> pair_id(const Json& def, const char* key, const std::string& type) {
  const Json* v = find_field(def, key);
  // The size is tested before element 1 is read. The token text in element 0 is not looked at;
  // only the id counts.
  if (v == nullptr || !v->is_array() || v->size() != 2 || !(*v)[1].is_number_integer()) {
    return malformed("post_processor " + type + " \"" + key + "\" is not a [token, id] pair");
  }
  return (*v)[1].get<int64_t>();
}

}  // namespace

Result<PostProcessor> PostProcessor::from_json(const Json& def) {
  PostProcessor p;
  if (def.is_null()) return p;
  TESS_ASSIGN_OR_RETURN(std::string type, type_of(def, "post_processor"));
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    TESS_ASSIGN_OR_RETURN(int64_t cls, pair_id(def, "cls", type));
    TESS_ASSIGN_OR_RETURN(int64_t sep, pair_id(def, "sep", type));
    // The fixed shape is cls, the text, sep, with type id 0 throughout. With cls 0 and sep 2, the
    // ids {10, 11} become {0, 10, 11, 2}.
    p.single_ = {Item{false, {cls}, 0}, Item{true, {}, 0}, Item{false, {sep}, 0}};
    p.added_count_ = 2;
    return p;
  }
  if (type != "TemplateProcessing") return unsupported("post_processor " + type);
  const Json* single = find_field(def, "single");
  if (single == nullptr || !single->is_array()) {
    return malformed("post_processor TemplateProcessing has no \"single\" list");
  }
  for (const Json& piece : *single) {
    Item item;
    const Json* body = nullptr;
    if ((body = find_field(piece, "SpecialToken")) != nullptr) {
      TESS_ASSIGN_OR_RETURN(std::string name, string_field(*body, "id", "post_processor item"));
      TESS_ASSIGN_OR_RETURN(item.ids, special_ids(def, name));
      // Counts ids, not template items, because one special token may stand for several ids or
      // none.
      p.added_count_ += item.ids.size();
    } else if ((body = find_field(piece, "Sequence")) != nullptr) {
      TESS_ASSIGN_OR_RETURN(std::string seq, string_field(*body, "id", "post_processor item"));
      // A template for one sequence can refer only to "A"; there is no second text to put in.
      if (seq != "A") return malformed("post_processor single template names sequence " + seq);
      item.sequence = true;
    } else {
      return malformed("post_processor template item is neither SpecialToken nor Sequence");
    }
    // Without a type_id the item keeps the default 0. body points at whichever of the two objects
    // was found above.
    if (const Json* type_id = find_field(*body, "type_id"); type_id != nullptr) {
      if (!type_id->is_number_integer())
        return malformed("post_processor type_id is not an integer");
      item.type_id = type_id->get<int64_t>();
    }
    p.single_.push_back(std::move(item));
  }
  return p;
}

void PostProcessor::apply(const std::vector<int64_t>& ids, bool with_special, Encoding& out) const {
  // ids must not be out.ids, which is emptied here before ids is read.
  out.ids.clear();
  out.type_ids.clear();
  // The template is empty for a null definition or an empty "single" list, and then the ids pass
  // through unchanged.
  if (!with_special || single_.empty()) {
    out.ids = ids;
    out.type_ids.assign(ids.size(), 0);
  } else {
    for (const Item& item : single_) {
      const std::vector<int64_t>& part = item.sequence ? ids : item.ids;
      out.ids.insert(out.ids.end(), part.begin(), part.end());
      // One type id per id of the item, so both vectors grow in step.
      out.type_ids.insert(out.type_ids.end(), part.size(), item.type_id);
    }
  }
  // Sized after the template is filled, so the special tokens are attended to like the text.
  out.attention_mask.assign(out.ids.size(), 1);
}

}  // namespace tess::indexing
