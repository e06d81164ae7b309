// Builders of MPEG audio in the shapes other programs write: free-format
// streams, single frames before trailing tags, MPEG inside RIFF WAVE, layer I
// frames of the project's own making, and a Composer 669 module whose samples
// look like frames. Plain functions of bytes, for the tests and the fuzz seeds
// alike; a builder that cannot do what it is asked returns nothing.
#pragma once

#include <QByteArray>
#include <vector>

namespace duetwave::testing {

// MPEG-1 layer I frames of the project's own making, written directly in the
// subband domain: the lowest subband of each channel carries a tone (the left
// one at frequencyHz, the right one a fifth above), so that they decode to a
// tone. bitrateIndex 0 writes free-format frames of freeFormatBytes each.
QByteArray layerOneFrames(int frameCount, int sampleRateHz, int channels, double frequencyHz,
                          int bitrateIndex, int freeFormatBytes = 0);

// The frames of a stream of standard frames, in order; nothing when anything
// else (tags, junk, free-format frames) is in it.
std::vector<QByteArray> splitFrames(const QByteArray& stream);

// The same frames marked as free format (bitrate index 0); nothing unless
// all frames have one length, as only such streams keep their meaning so.
QByteArray asFreeFormat(const QByteArray& stream);

// Tags as other programs append them.
QByteArray id3v1Tag();
QByteArray apeTag(bool withHeader);  // APEv2 with a header; APEv1-style with a footer only
QByteArray lyrics3v2Tag();           // to be followed by an ID3v1 tag, as players expect

// A RIFF WAVE file around MPEG frames: format tag 0x0055 or 0x0050 with the
// fields Windows' codecs write, a fact chunk, then the data chunk.
QByteArray mpegInRiffWave(const QByteArray& frames, int formatTag, int sampleRateHz, int channels);

// 8-bit sample data as a module holds it: a pulse wave whose every 48-byte
// period begins at its clipped top with the bytes of a layer I frame header
// (32 kbps, 32 kHz), so that the periods chain like frames, then a quiet
// tail. The periods fade, or all repeat the first one byte for byte.
QByteArray pulseWaveLikeFrames(int periods, bool periodsAlike);

// A Composer 669 module ("if") of one sample, played by one note of one
// pattern at tempo 4, whose 8-bit sample data is given.
QByteArray composer669Module(const QByteArray& sampleData);

}  // namespace duetwave::testing
