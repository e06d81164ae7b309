/*
 * Builds one-bit stereo test tones and wraps them in DSDIFF and DSF containers. modulated turns a
 * sine into bits packed eight to a byte, earliest bit highest, and dsdTone pairs two such
 * channels. dsdiffBytes nests big-endian chunks around the channels' bytes interleaved one by one.
 * dsfBytes bit-reverses each channel, pads it to whole 4096-byte blocks and alternates left and
 * right blocks behind little-endian headers. The helpers keep no state between calls.
 */
#include "tests/support/dsdfixtures.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace duetwave::testing {
namespace {

constexpr qsizetype kDsfBlockBytes = 4096;

QByteArray modulated(double seconds, double frequencyHz) {
    // Samples at kDsd64RateHz over the duration, eight to a byte: 0.01 s gives 28224 samples, so
    // 3528 bytes.
    const auto byteCount = static_cast<qsizetype>(std::lround(seconds * kDsd64RateHz / 8));
    QByteArray bits(byteCount, '\0');
    double first = 0, second = 0, output = 1;
    for (qsizetype sample = 0; sample < byteCount * 8; ++sample) {
        const double input = 0.5 * std::sin(2 * std::numbers::pi * frequencyHz *
                                            static_cast<double>(sample) / kDsd64RateHz);
        // Each integrator takes the previous one-bit output off its input, and the sign of the
        // second becomes the next bit.
        first += input - output;
        second += first - output;
        output = second >= 0 ? 1 : -1;
        // A +1 sets its bit from the top of the byte down: sample 0 is 0x80 of byte 0, sample 9 is
        // 0x40 of byte 1.
        if (output > 0)
            bits[sample / 8] = static_cast<char>(bits[sample / 8] | (0x80 >> (sample % 8)));
    }
    return bits;
}

void appendBigEndian(QByteArray& bytes, std::uint64_t value, int byteCount) {
    // Most significant byte first: 0x0102 over two bytes appends 0x01 then 0x02.
    for (int i = byteCount - 1; i >= 0; --i) bytes.append(static_cast<char>(value >> (8 * i)));
}

void appendLittleEndian(QByteArray& bytes, std::uint64_t value, int byteCount) {
    // Least significant byte first, the order every DSF field uses.
    for (int i = 0; i < byteCount; ++i) bytes.append(static_cast<char>(value >> (8 * i)));
}

// A DSDIFF chunk: its id, its 64-bit size and its body, padded to even.
QByteArray dsdiffChunk(const char* id, const QByteArray& body) {
    QByteArray chunk(id, 4);
    // The size counts the body alone, never the pad byte added below.
    appendBigEndian(chunk, static_cast<std::uint64_t>(body.size()), 8);
    chunk += body;
    if (body.size() % 2 != 0) chunk.append('\0');
    return chunk;
}

// Bit 0 becomes bit 7 and so on: 0x01 gives 0x80, 0xC0 gives 0x03.
std::uint8_t reversedBits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1u << bit)) reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
    }
    return reversed;
}

// A channel's bytes as DSF keeps them: earliest bit lowest, the last block
// filled up with zeros.
QByteArray dsfChannel(const QByteArray& bits) {
    QByteArray bytes(bits.size(), '\0');
    for (qsizetype i = 0; i < bits.size(); ++i) {
        bytes[i] = static_cast<char>(reversedBits(static_cast<std::uint8_t>(bits[i])));
    }
    bytes.append(
        QByteArray((kDsfBlockBytes - bytes.size() % kDsfBlockBytes) % kDsfBlockBytes, '\0'));
    return bytes;
}

}  // namespace

DsdTone dsdTone(double seconds, double leftHz, double rightHz) {
    return {modulated(seconds, leftHz), modulated(seconds, rightHz)};
}

QByteArray dsdiffBytes(const DsdTone& tone) {
    QByteArray version;
    appendBigEndian(version, 0x01050000, 4);
    QByteArray rate;
    appendBigEndian(rate, kDsd64RateHz, 4);
    QByteArray channels;
    appendBigEndian(channels, 2, 2);
    channels += "SLFTSRGT";
    const QByteArray name("not compressed");
    QByteArray compression("DSD ");
    // One length byte before the 14-byte name makes a 19-byte body, which dsdiffChunk pads to
    // even.
    compression.append(static_cast<char>(name.size()));
    compression += name;
    const QByteArray properties = QByteArray("SND ") + dsdiffChunk("FS  ", rate) +
                                  dsdiffChunk("CHNL", channels) + dsdiffChunk("CMPR", compression);
    QByteArray samples;
    samples.reserve(tone.left.size() * 2);
    // One byte of left then one of right; right is indexed by left's length, so both channels must
    // be the same size, as dsdTone makes them.
    for (qsizetype i = 0; i < tone.left.size(); ++i) {
        samples.append(tone.left[i]);
        samples.append(tone.right[i]);
    }
    return dsdiffChunk("FRM8", QByteArray("DSD ") + dsdiffChunk("FVER", version) +
                                   dsdiffChunk("PROP", properties) + dsdiffChunk("DSD ", samples));
}

QByteArray dsfBytes(const DsdTone& tone) {
    const QByteArray left = dsfChannel(tone.left);
    const QByteArray right = dsfChannel(tone.right);
    QByteArray samples;
    // Both channels are padded from equal sizes, so stepping by left's blocks covers right's too.
    for (qsizetype at = 0; at < left.size(); at += kDsfBlockBytes) {
        samples += left.mid(at, kDsfBlockBytes) + right.mid(at, kDsfBlockBytes);
    }
    QByteArray format("fmt ");
    // 52 counts the chunk's own 12-byte header, six 4-byte fields, the 8-byte sample count and two
    // 4-byte fields.
    appendLittleEndian(format, 52, 8);
    for (const std::uint32_t field : {1u, 0u, 2u, 2u, std::uint32_t(kDsd64RateHz), 1u}) {
        appendLittleEndian(format, field,
                           4);  // version, raw DSD, stereo, 2 channels, rate, LSB first
    }
    // Samples per channel before the zero fill, so the padding in the last block is not counted as
    // audio.
    appendLittleEndian(format, static_cast<std::uint64_t>(tone.sampleCount()), 8);
    appendLittleEndian(format, kDsfBlockBytes, 4);
    appendLittleEndian(format, 0, 4);
    QByteArray data("data");
    // The data chunk's size includes its own 12-byte header.
    appendLittleEndian(data, static_cast<std::uint64_t>(12 + samples.size()), 8);
    data += samples;
    QByteArray file("DSD ");
    // The DSD header's own size: id, this size, the file size and the metadata offset, 4 + 8 + 8 +
    // 8 bytes.
    appendLittleEndian(file, 28, 8);
    appendLittleEndian(file, static_cast<std::uint64_t>(28 + format.size() + data.size()), 8);
    appendLittleEndian(file, 0, 8);  // no metadata
    return file + format + data;
}

}  // namespace duetwave::testing
