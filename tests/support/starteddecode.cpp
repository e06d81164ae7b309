/*
 * Decodes a file from a chosen start frame and checks that every start gives exactly the tail of a
 * whole decode. decodeFrom opens the input, skips, then reads blocks of interleaved samples to the
 * end. startPoints builds a list of starts and expectExactFromEveryStart compares each one with
 * the decode from 0. The overloads without LocalFiles make their own.
 */
#include "tests/support/starteddecode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/files/localfiles.h"

namespace duetwave::testing {

StartedDecode decodeFrom(LocalFiles& files, const QString& path, std::int64_t startFrame,
                         const DecodedInput::OpenDecoder& openDecoder) {
    StartedDecode decoded;
    auto opening = DecodedInput::tryOpen(files, path, openDecoder);
    // A failed open returns the StartedDecode untouched.
    if (!opening.input) return decoded;
    DecodedInput& input = *opening.input;
    decoded.channels = input.format().channels;
    // Records what skip reports, so the caller can compare it with the request.
    decoded.skippedFrames = input.skip(startFrame);
    constexpr std::size_t kBlockFrames = 1000;
    const auto channels = static_cast<std::size_t>(decoded.channels);
    std::vector<std::int16_t> block(kBlockFrames * channels);
    // Reads 1000 frames at a time until read returns 0. A block holds frames × channels
    // interleaved values.
    while (const std::size_t frames = input.read(block.data(), kBlockFrames)) {
        decoded.samples.insert(decoded.samples.end(), block.begin(),
                               block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    return decoded;
}

StartedDecode decodeFrom(const QString& path, std::int64_t startFrame,
                         const DecodedInput::OpenDecoder& openDecoder) {
    LocalFiles files;
    return decodeFrom(files, path, startFrame, openDecoder);
}

std::vector<std::int64_t> startPoints(std::int64_t totalFrames,
                                      const std::vector<std::int64_t>& boundaries) {
    // Starts around 4096 probe the first block edges, and each boundary adds itself and its two
    // neighbours, with negatives dropped.
    std::vector<std::int64_t> starts = {0, 1, 4095, 4096, 4097};
    for (const std::int64_t boundary : boundaries) {
        for (const std::int64_t near : {boundary - 1, boundary, boundary + 1}) {
            if (near >= 0) starts.push_back(near);
        }
    }
    std::uint32_t state = 12345;
    for (int i = 0; i < 16; ++i) {
        // A fixed seed makes the 16 pseudo-random starts the same on every run. The max with 1
        // avoids a modulo by zero when the file is empty.
        state = state * 1103515245u + 12345u;
        starts.push_back(static_cast<std::int64_t>(state >> 8) %
                         std::max<std::int64_t>(1, totalFrames));
    }
    // Adds starts 1000 frames and 1 frame before the end, the end itself, and 5000 frames past it.
    // Duplicates are kept.
    for (const std::int64_t fromEnd : {1000, 1, 0, -5000}) starts.push_back(totalFrames - fromEnd);
    return starts;
}

void expectExactFromEveryStart(LocalFiles& files, const QString& path,
                               const DecodedInput::OpenDecoder& openDecoder,
                               const std::vector<std::int64_t>& starts) {
    const StartedDecode whole = decodeFrom(files, path, 0, openDecoder);
    ASSERT_GT(whole.channels, 0);
    const std::int64_t totalFrames = whole.frameCount();
    for (const std::int64_t start : starts) {
        SCOPED_TRACE(start);
        const StartedDecode started = decodeFrom(files, path, start, openDecoder);
        // A start past the end skips only up to the end: with 10000 frames, start 15000 expects
        // 10000 skipped and no samples.
        const std::int64_t passed = std::min(start, totalFrames);
        EXPECT_EQ(started.skippedFrames, passed);
        const std::vector<std::int16_t> expected(whole.samples.begin() + passed * whole.channels,
                                                 whole.samples.end());
        // The ASSERTs stop at the first failing start, and SCOPED_TRACE names that start in the
        // message.
        ASSERT_EQ(started.samples.size(), expected.size());
        const auto differs =
            std::mismatch(started.samples.begin(), started.samples.end(), expected.begin());
        ASSERT_TRUE(differs.first == started.samples.end())
            << "first difference at value "
            << std::distance(started.samples.begin(), differs.first);
    }
}

void expectExactFromEveryStart(const QString& path, const DecodedInput::OpenDecoder& openDecoder,
                               const std::vector<std::int64_t>& starts) {
    LocalFiles files;
    expectExactFromEveryStart(files, path, openDecoder, starts);
}

}  // namespace duetwave::testing
