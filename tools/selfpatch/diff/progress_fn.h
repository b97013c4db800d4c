// The callback through which long work (a comparison, a compression) tells how
// far it has come; the build's progress bar gives one (ProgressBar::Callback).
#pragma once

#include <cstdint>
#include <functional>

namespace sp::vendor {

// Told how far the work has come: `done` out of `total` units.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

}  // namespace sp::vendor
