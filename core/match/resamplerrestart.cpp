#include "core/match/resamplerrestart.h"

#include <soxr.h>

#include <array>
#include <cstring>

namespace duetwave {
namespace {

// The version whose periods these are: another may plan its stages anew.
constexpr const char* kMeasuredVersion = "libsoxr-0.1.3";

struct Period {
    int fromRateHz;
    int toRateHz;
    std::int64_t inputFrames;
};

// The common rates brought up to one another (the converter only ever goes
// up, to the higher rate). 16 kHz to 44.1, ratios of 4 and more, and 11.025
// or 8 kHz against 44.1 or 48 were never exact.
constexpr std::array kPeriods{
    Period{44100, 48000, 120540}, Period{22050, 48000, 120540}, Period{22050, 24000, 120540},
    Period{32000, 44100, 13120},  Period{16000, 22050, 13120},  Period{32000, 48000, 1468},
    Period{16000, 48000, 1468},   Period{24000, 44100, 3280},   Period{22050, 44100, 830},
    Period{24000, 48000, 830},    Period{11025, 22050, 830},    Period{8000, 16000, 830},
};

// Twice the most any pair took.
constexpr std::int64_t kWarmUpOutputFrames = 4608;

}  // namespace

std::optional<ResamplerRestart> resamplerRestart(int fromRateHz, int toRateHz) {
    if (std::strcmp(soxr_version(), kMeasuredVersion) != 0) return std::nullopt;
    for (const Period& period : kPeriods) {
        if (period.fromRateHz == fromRateHz && period.toRateHz == toRateHz) {
            return ResamplerRestart{period.inputFrames, period.inputFrames * toRateHz / fromRateHz,
                                    kWarmUpOutputFrames};
        }
    }
    return std::nullopt;
}

}  // namespace duetwave
