// Fuzzes passing over the start of a stream, as each segment of a mix on
// several encoders does: a decoder opened on arbitrary bytes reads a block,
// passes over a distance taken from the input and reads on to the end, and
// what it delivers must be what a decode of the whole stream delivers there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decoders/decoder.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// Far beyond what any input of -max_len decodes to; the ceiling only guards
// against a decoder that never ends.
constexpr std::size_t kMaxDecodedFrames = 4u << 20;
constexpr std::size_t kBlockFrames = 4096;

std::unique_ptr<duetwave::decoding::Decoder> openDecoder(duetwave::OpenFile& file) {
    return duetwave::decoding::openStreamDecoder(file);
}

// Every sample from here to the end (or the ceiling).
std::vector<std::int16_t> readToEnd(duetwave::decoding::Decoder& decoder,
                                    std::vector<std::int16_t> into) {
    const auto channels = static_cast<std::size_t>(decoder.channels());
    std::vector<std::int16_t> block(kBlockFrames * channels);
    while (into.size() < kMaxDecodedFrames * channels) {
        const std::size_t got = decoder.readFrames(block.data(), kBlockFrames);
        if (got == 0) break;
        into.insert(into.end(), block.begin(),
                    block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    }
    return into;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duetwave;
    if (size < 2) return 0;
    // How far to pass over, from the input's last two bytes: up to about
    // 25 s at 44.1 kHz.
    const auto passFrames = static_cast<std::int64_t>(data[size - 1] | data[size - 2] << 8) * 16;
    const QString path = fuzzing::scratchFolder().filePath(QStringLiteral("input"));
    fuzzing::writeFile(path, data, size);
    LocalFiles files;
    fuzzing::withoutFailure([&] {
        const auto wholeFile = files.openForReading(path);
        std::unique_ptr<decoding::Decoder> whole;
        try {
            whole = openDecoder(*wholeFile);
        } catch (const RuntimeFailure&) {
            return;  // refused for what it is: a picture, subtitles, a playlist
        }
        if (!whole) return;
        const auto channels = static_cast<std::size_t>(whole->channels());
        const std::vector<std::int16_t> expected = readToEnd(*whole, {});
        if (expected.size() >= kMaxDecodedFrames * channels) return;

        const auto startedFile = files.openForReading(path);
        const auto started = openDecoder(*startedFile);
        fuzzing::require(started != nullptr, "a file that opened once opens again");
        fuzzing::require(static_cast<std::size_t>(started->channels()) == channels,
                         "the same channels each time");
        std::vector<std::int16_t> first(kBlockFrames * channels);
        first.resize(started->readFrames(first.data(), kBlockFrames) * channels);
        const std::int64_t passed = started->startFurtherOn(passFrames);
        fuzzing::require(passed >= 0 && passed <= passFrames, "passes over at most what is asked");
        const std::size_t from =
            std::min(expected.size(), first.size() + static_cast<std::size_t>(passed) * channels);
        const std::vector<std::int16_t> rest = readToEnd(*started, {});
        fuzzing::require(std::equal(first.begin(), first.end(), expected.begin()),
                         "the first block is the whole decode's");
        fuzzing::require(
            std::equal(rest.begin(), rest.end(),
                       expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end()),
            "what follows a start further on is the whole decode's from there");
    });
    return 0;
}
