// Whether a card may be formatted: every tracked file has a copy whose
// content is known equal in every destination, and the card holds nothing
// else. Anything short of that says why, counted.
#pragma once

#include <string>
#include <string_view>

#include "offload/offload_record.h"

namespace tarnlow::offload {

enum class Safety { kUnknown, kSafe, kNotSafe };

struct Verdict {
  Safety safety = Safety::kUnknown;
  // "{label} is safe to format: every one of its {n} files has a verified
  // copy in {k} destinations." / "{label} is not safe to format: {reasons}."
  std::string line;
};

Verdict judge(const CardOffload& offload);

// When the record behind the verdict could not be kept: never "safe".
Verdict unknown_verdict(std::string_view label, std::string_view why);

}  // namespace tarnlow::offload
