// lame's stuffing: the reservoir bits that hold no audio. Each stretch it
// drains begins with its name and version, as far as they fit, and goes on
// with bits that alternate from one to the next across the whole stream. No
// decoder reads them, but a second encoder's alternation may run in the
// opposite phase; written anew, its frames are the first encoder's, bit for bit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace duetwave::mp3 {

// What every drained stretch begins with, as much as fits.
struct StuffingText {
    std::string name = "LAME";
    std::string version = "3.100";
};

// The bits lame writes to drain bitCount bits, alternating from phase on;
// phase is left as the next stretch takes it up.
void appendDrain(std::vector<bool>& bits, int bitCount, const StuffingText& text, bool& phase);

// How the gap between two frames' audio was drained: once after the first
// frame's audio, and once, in whole bytes, before the next frame's.
struct GapDrains {
    int afterBits = 0;
    int beforeBits = 0;  // a multiple of 8
};

// A way the gap's bits can have been drained, starting in phase; none when
// they are not lame's stuffing.
std::optional<GapDrains> drainsOf(const std::vector<bool>& gapBits, const StuffingText& text,
                                  bool phase);

// The gap's bits written as lame writes them starting in phase; phase is left
// as the next gap takes it up.
std::vector<bool> drainedBits(const GapDrains& drains, const StuffingText& text, bool& phase);

}  // namespace duetwave::mp3
