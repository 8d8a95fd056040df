// Sizes and figures as the report and the window write them.
#pragma once

#include <cstdint>
#include <string>

namespace tarnlow::engine {

// "{x.x} GB" above 1 GiB, "{x.x} MB" above 1 MiB, else "{x.x} KB"; one
// decimal, an exact tie rounding to the even digit (256 bytes: "0.2 KB").
std::string fmt_size(std::uint64_t bytes);

// value with that many decimals, rounded as printf rounds: the exact binary
// value, an exact tie to even (fmt's shortest-form rules say nothing of
// ties).
std::string fixed_point(double value, int decimals);

}  // namespace tarnlow::engine
