/*
 * Writes and recognises the encoder's stuffing bits. appendDrain lays down one drained stretch:
 * the name, then the version if a 32-bit word is left after the name, then alternating bits whose
 * phase passes back to the caller. drainedBits builds a gap from its after-drain and an optional
 * before-drain. drainsOf finds the split by rebuilding the gap for each whole-byte before-drain
 * and comparing.
 */
#include "core/mp3/stuffing.h"

namespace duetwave::mp3 {
namespace {

// Most significant bit first, in the order the bits sit in the stream.
void appendByte(std::vector<bool>& bits, unsigned char byte) {
    for (int i = 7; i >= 0; --i) bits.push_back(((byte >> i) & 1) != 0);
}

bool hasByteAt(const std::vector<bool>& bits, std::size_t at, unsigned char byte) {
    for (int i = 0; i < 8; ++i) {
        if (bits[at + static_cast<std::size_t>(i)] != (((byte >> (7 - i)) & 1) != 0)) return false;
    }
    return true;
}

}  // namespace

void appendDrain(std::vector<bool>& bits, int bitCount, const StuffingText& text, bool& phase) {
    int left = bitCount;
    for (const char c : text.name) {
        if (left < 8) break;
        appendByte(bits, static_cast<unsigned char>(c));
        left -= 8;
    }
    // The version follows only where a whole word is left after the name.
    if (left >= 32) {
        for (const char c : text.version) {
            if (left < 8) break;
            appendByte(bits, static_cast<unsigned char>(c));
            left -= 8;
        }
    }
    // Whatever the text leaves alternates: with name "LAME", a 13-bit stretch is the letter 'L'
    // and then 5 alternating bits.
    for (; left > 0; --left) {
        bits.push_back(phase);
        phase = !phase;
    }
}

std::vector<bool> drainedBits(const GapDrains& drains, const StuffingText& text, bool& phase) {
    std::vector<bool> bits;
    appendDrain(bits, drains.afterBits, text, phase);
    if (drains.beforeBits > 0) appendDrain(bits, drains.beforeBits, text, phase);
    return bits;
}

std::optional<GapDrains> drainsOf(const std::vector<bool>& gapBits, const StuffingText& text,
                                  bool phase) {
    const int total = static_cast<int>(gapBits.size());
    // Before-drains are tried in steps of 8 bits, starting from no second drain at all.
    for (int before = 0; before <= total; before += 8) {
        // A second drain begins with the name's first letter.
        if (before > 0 && !text.name.empty() &&
            !hasByteAt(gapBits, static_cast<std::size_t>(total - before),
                       static_cast<unsigned char>(text.name[0]))) {
            continue;
        }
        // A copy, so each trial starts from the caller's phase; the first split that rebuilds the
        // gap bit for bit is returned.
        bool next = phase;
        const GapDrains drains{total - before, before};
        if (drainedBits(drains, text, next) == gapBits) return drains;
    }
    return std::nullopt;
}

}  // namespace duetwave::mp3
