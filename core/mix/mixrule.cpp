/*
 * Carries out the levelled mix. The constructor turns each dB level into a factor and notes which
 * inputs stay at the plain halving; mix either hands the both-at-0-dB case to mixValues, or
 * scales, rounds, saturates and records clipping.
 */
#include "core/mix/mixrule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace duetwave {
namespace {

constexpr double kHighest = std::numeric_limits<std::int16_t>::max();
constexpr double kLowest = std::numeric_limits<std::int16_t>::min();

double factorFor(double levelDb) {
    // 0 dB gives 0.5, +6 dB about 0.998, and -6 dB about 0.25.
    return 0.5 * std::pow(10.0, levelDb / 20);
}

double share(std::int16_t value, bool halved, double factor) {
    // Integer division truncates toward zero (-3 / 2 is -1), matching mixValues value for value.
    return halved ? static_cast<double>(value / 2) : value * factor;
}

}  // namespace

double MixClipping::lowerByDb() const {
    // A worst ratio of 1.25 asks for about 1.94 dB lower; no clipping asks for 0.
    return worstRatio > 1 ? 20 * std::log10(worstRatio) : 0;
}

void MixClipping::takeLarger(const MixClipping& other) {
    clippedValues = std::max(clippedValues, other.clippedValues);
    worstRatio = std::max(worstRatio, other.worstRatio);
}

LevelledMix::LevelledMix(const MixLevels& levels)
    : windows_(levels.areTheWindows()),
      firstHalved_(levels.firstDb == 0),
      secondHalved_(levels.secondDb == 0),
      firstFactor_(factorFor(levels.firstDb)),
      secondFactor_(factorFor(levels.secondDb)) {}

void LevelledMix::mix(const std::int16_t* first, const std::int16_t* second, std::int16_t* mixed,
                      std::size_t count, MixClipping* clipping) const {
    if (windows_) {
        mixValues(first, second, mixed, count);
        return;
    }
    std::int64_t clipped = 0;
    double worstRatio = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double sum = std::round(share(first[i], firstHalved_, firstFactor_) +
                                      share(second[i], secondHalved_, secondFactor_));
        if (sum > kHighest || sum < kLowest) {
            ++clipped;
            // Lowered, a halved input is scaled rather than halved: the sum
            // to bring within the limits is the one scaled exactly.
            const double exact = first[i] * firstFactor_ + second[i] * secondFactor_;
            // The spare value keeps the rounded sum inside the limits: an exact sum of 40000 gives
            // 40001 / 32767, about 1.22.
            const double ratio = exact > 0 ? (exact + 1) / kHighest : (exact - 1) / kLowest;
            worstRatio = std::max(worstRatio, ratio);
        }
        mixed[i] = static_cast<std::int16_t>(std::clamp(sum, kLowest, kHighest));
    }
    // A mix with nothing clipped leaves clipping untouched.
    if (clipping != nullptr && clipped > 0) {
        clipping->clippedValues += clipped;
        clipping->worstRatio = std::max(clipping->worstRatio, worstRatio);
    }
}

}  // namespace duetwave
