// One-bit audio (DSD) as the two files that hold it bare, DSF and DSDIFF:
// no tool of Debian's writes either, so the tests build them, and WavPack's
// own encoder takes them from there.
#pragma once

#include <QByteArray>

namespace duetwave::testing {

// The DSD sample rate of an SACD, 64 times 44.1 kHz.
inline constexpr int kDsd64RateHz = 2822400;

// A stereo tone of one bit a sample at kDsd64RateHz, from a second-order
// sigma-delta modulator: a sine of leftHz at the left and rightHz at the
// right, at half of full scale. Each channel's bits, packed eight to a byte
// with the earliest in the highest bit.
struct DsdTone {
    QByteArray left, right;
    qint64 sampleCount() const { return left.size() * 8; }
};
DsdTone dsdTone(double seconds, double leftHz, double rightHz);

// The tone as a DSDIFF file (.dff): big-endian chunks, the channels'
// bytes interleaved.
QByteArray dsdiffBytes(const DsdTone& tone);

// The tone as a DSF file (.dsf): little-endian chunks, each channel in
// blocks of 4096 bytes in turn, the earliest bit in the lowest.
QByteArray dsfBytes(const DsdTone& tone);

}  // namespace duetwave::testing
