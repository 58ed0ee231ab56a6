// The trust record of one answer: five weighted signals (citations, retrieval strength,
// overlap between the evidence passages, the outcome of the generation, feedback on similar
// past questions), caps that limit or zero the score, a band and a behaviour for the
// interface. A pure computation: no database, no lock, no failure path; any thread.
#pragma once

#include <string_view>

#include "conversations/trust_input.h"
#include "records/answer_records.h"

namespace tess::conversations {

// Layout version of every record written.
inline constexpr uint32_t kTrustVersion = 4;

// Signal weights; they add up to 1.
inline constexpr double kCitationWeight = 0.24;
inline constexpr double kRetrievalWeight = 0.3;
inline constexpr double kOverlapWeight = 0.12;
inline constexpr double kGenerationWeight = 0.2;
inline constexpr double kHistoryWeight = 0.14;

TrustSnapshot score_trust(const TrustInput& input);

}  // namespace tess::conversations
