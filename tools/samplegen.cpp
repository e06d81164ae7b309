// The synthesiser that makes the program's two sample pieces at build time
// (and longer takes of them for the benchmark). Both pieces share key (A minor),
// tempo (120 beats a minute) and chord progression, bar for bar from the start,
// so mixing them gives one piece of music. Everything is computed from the
// time alone, so the same arguments always give the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/files/wavelayout.h"

namespace {

using duetwave::kWaveHeaderBytes;

constexpr int kSampleRateHz = 44100;
constexpr int kChannels = 2;
constexpr double kSecondsPerBeat = 0.5;
constexpr int kBeatsPerBar = 4;
// Two seconds a bar. Bar starts, the bar count in main and the echo length in Renderer all derive
// from these beat constants.
constexpr double kSecondsPerBar = kSecondsPerBeat * kBeatsPerBar;
constexpr double kPeakTarget = 0.7079457843841379;  // -3 dBFS
constexpr double kFadeOutSeconds = 1.0;
// Renderer fills this many frames per call, about 93 ms at 44.1 kHz. Only the final block of a
// take is shorter.
constexpr std::int64_t kBlockFrames = 4096;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

enum class Instrument { Pad, Bass, Keys, Pluck, Lead, Kick, Snare, Hat };

// One scheduled sound. Score fills these and Renderer reads them in order of startSeconds; level
// and pan become the left and right gains.
struct Note {
    double startSeconds = 0;
    double gateSeconds = 0;  // held this long, then released
    Instrument instrument = Instrument::Pad;
    double frequencyHz = 0;
    double level = 0;
    double pan = 0;          // -1 left, +1 right
    bool echo = false;       // also sent to the ping-pong echo
    std::uint32_t seed = 0;  // noise of the drums
};

// Equal temperament from MIDI numbers: 69 gives 440 Hz, 57 gives 220 Hz, and each step up
// multiplies by 2^(1/12).
double hertz(int midiNote) {
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

// How long each instrument takes to fall silent after its gate. Score::add clips gates with it,
// noteSample hands it to envelope, and Renderer uses it to decide where a note stops being
// computed.
double releaseSeconds(Instrument instrument) {
    switch (instrument) {
        case Instrument::Pad:
            return 0.9;
        case Instrument::Bass:
            return 0.06;
        case Instrument::Keys:
            return 0.25;
        case Instrument::Pluck:
            return 0.08;
        case Instrument::Lead:
            return 0.15;
        case Instrument::Kick:
        case Instrument::Snare:
        case Instrument::Hat:
            return 0.03;
    }
    return 0.1;
}

// Attack and decay, then a raised-cosine release that reaches zero exactly,
// so no note starts or ends with a step.
double envelope(double t, double gateSeconds, double attackSeconds, double decaySeconds,
                double sustainLevel, double release) {
    // The level while the gate is held: a raised-cosine rise from 0 to 1 over the attack, then an
    // exponential fall from 1 towards sustainLevel with time constant decaySeconds. A zero decay
    // holds at 1, as the pad uses.
    const auto held = [&](double at) {
        if (at < attackSeconds) return 0.5 - 0.5 * std::cos(std::numbers::pi * at / attackSeconds);
        if (decaySeconds <= 0) return 1.0;
        return sustainLevel + (1.0 - sustainLevel) * std::exp(-(at - attackSeconds) / decaySeconds);
    };
    if (t < gateSeconds) return held(t);
    const double intoRelease = t - gateSeconds;
    if (intoRelease >= release) return 0.0;
    // The release starts from whatever level the gate reached, even mid-attack when the gate is
    // shorter than the attack. It scales that level by a half cosine from 1 to 0, so the curve is
    // continuous where the release starts and where it ends.
    return held(gateSeconds) * (0.5 + 0.5 * std::cos(std::numbers::pi * intoRelease / release));
}

// A sum of harmonics of one phase, weight[n - 1] for harmonic n, by the
// Chebyshev recurrence (two trigonometric calls however many harmonics).
template <std::size_t N>
double harmonics(double phase, const std::array<double, N>& weight) {
    // Uses sin((n+1)x) = 2cos(x)·sin(nx) − sin((n−1)x). Starting from sin(0) = 0 and sin(x), each
    // pass yields the next harmonic's sine from the two before it.
    const double s1 = std::sin(phase);
    const double twoCos = 2.0 * std::cos(phase);
    double previous = 0.0;
    double current = s1;
    double sum = 0.0;
    for (std::size_t n = 0; n < N; ++n) {
        sum += weight[n] * current;
        const double next = twoCos * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// White noise in -1..1 as a pure function of seed and frame.
double noise(std::uint32_t seed, std::int64_t frame) {
    // The seed goes in the high 32 bits and the frame in the low bits, so each seed has its own
    // sequence. A frame of -1, reached as frame - 1 at frame 0, converts to a large unsigned value
    // and still hashes the same way every run.
    std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint64_t>(frame);
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits times 2^-52 run from 0 up to just under 2. Subtracting 1 gives a value from
    // -1 inclusive to 1 exclusive.
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

// Pad harmonic n weighs 0.72^(n−1)/n: 1, 0.36, 0.1728 and so on, so the upper harmonics fade
// quickly.
const std::array<double, 8> kPadWeights = [] {
    std::array<double, 8> w{};
    for (std::size_t n = 0; n < w.size(); ++n)
        w[n] = std::pow(0.72, static_cast<double>(n)) / static_cast<double>(n + 1);
    return w;
}();
const std::array<double, 3> kBassWeights{1.0, 0.35, 0.12};
// Only odd harmonics, each weighted 1/n², giving a hollow tone.
const std::array<double, 7> kLeadWeights{1.0, 0.0, 1.0 / 9, 0.0, 1.0 / 25, 0.0, 1.0 / 49};

// One sample of a note, t seconds after it began; frame is the absolute frame
// (the drums' noise hangs on it).
double noteSample(const Note& note, double t, std::int64_t frame) {
    const double f = note.frequencyHz;
    const double release = releaseSeconds(note.instrument);
    switch (note.instrument) {
        case Instrument::Pad: {
            // A slow swell, with a gentle vibrato that keeps it alive.
            const double phase = kTwoPi * f * t + 0.6 * std::sin(kTwoPi * 0.23 * t + f);
            return envelope(t, note.gateSeconds, 0.35, 0.0, 1.0, release) *
                   harmonics(phase, kPadWeights);
        }
        case Instrument::Bass:
            return envelope(t, note.gateSeconds, 0.006, 0.35, 0.55, release) *
                   harmonics(kTwoPi * f * t, kBassWeights);
        case Instrument::Keys: {
            // A soft bell: frequency modulation whose depth dies away.
            const double depth = 1.1 * std::exp(-t / 0.3);
            const double tone = std::sin(kTwoPi * f * t + depth * std::sin(kTwoPi * f * t));
            return envelope(t, note.gateSeconds, 0.004, 0.8, 0.0, release) * tone;
        }
        case Instrument::Pluck: {
            // Bright at the start, darker as it rings: upper harmonics die faster.
            const double darkening = std::exp(-t / 0.15);
            std::array<double, 10> weight{};
            double power = 1.0;
            // Each harmonic is the previous one times 0.55·darkening + 0.1, before the usual 1/n.
            // That ratio is 0.65 at the onset and approaches 0.1 as the note rings.
            for (std::size_t n = 0; n < weight.size(); ++n) {
                weight[n] = power / static_cast<double>(n + 1);
                power *= 0.55 * darkening + 0.1;
            }
            return envelope(t, note.gateSeconds, 0.003, 0.35, 0.25, release) *
                   harmonics(kTwoPi * f * t, weight);
        }
        case Instrument::Lead: {
            // Vibrato begins 0.2 s into the note, at 5 Hz, so the attack is steady.
            const double vibrato = t > 0.2 ? 0.003 * std::sin(kTwoPi * 5.0 * (t - 0.2)) : 0.0;
            const double phase = kTwoPi * f * t + f * vibrato / 5.0;
            return envelope(t, note.gateSeconds, 0.02, 0.4, 0.75, release) *
                   harmonics(phase, kLeadWeights);
        }
        case Instrument::Kick: {
            // A sine that falls from 110 Hz to 45 Hz; the phase is its integral.
            constexpr double kHighHz = 110.0, kLowHz = 45.0, kSweepSeconds = 0.05;
            // The frequency is the phase's derivative over 2π, 45 + 65·e^(−t/0.05). At t = 0.05 s
            // that is 45 + 65/e ≈ 68.9 Hz.
            const double phase = kTwoPi * (kLowHz * t + (kHighHz - kLowHz) * kSweepSeconds *
                                                            (1.0 - std::exp(-t / kSweepSeconds)));
            return envelope(t, note.gateSeconds, 0.002, 0.22, 0.0, release) * std::sin(phase);
        }
        case Instrument::Snare: {
            const double body = std::sin(kTwoPi * 185.0 * t) * std::exp(-t / 0.05);
            // Averaging each noise value with the one a frame earlier tames the top of the snare's
            // noise. The seed, unique to each stored note, keeps every snare's rattle distinct.
            const double rattle = 0.5 * (noise(note.seed, frame) + noise(note.seed, frame - 1));
            return envelope(t, note.gateSeconds, 0.001, 0.09, 0.0, release) *
                   (0.5 * body + 0.8 * rattle);
        }
        case Instrument::Hat: {
            // The difference of neighbouring values keeps mostly the highest frequencies, so the
            // hat is a thin hiss.
            const double hiss = 0.5 * (noise(note.seed, frame) - noise(note.seed, frame - 1));
            return envelope(t, note.gateSeconds, 0.001, 0.03, 0.0, release) * hiss;
        }
    }
    return 0.0;
}

// The chords, as the pads voice them (MIDI notes), with the bass's root.
struct Chord {
    std::array<int, 3> voicing;
    int bassRoot;
};
const Chord kAMinor{{57, 60, 64}, 45};
const Chord kFMajor{{57, 60, 65}, 41};
const Chord kCMajor{{55, 60, 64}, 48};
const Chord kGMajor{{55, 59, 62}, 43};
const std::array<Chord, 4> kProgression{kAMinor, kFMajor, kCMajor, kGMajor};

// The chord of each bar: the progression over and over, turned towards the
// home chord at the end (G before the last bar, A minor in the last).
std::vector<Chord> chordsOfBars(int barCount) {
    std::vector<Chord> chords;
    for (int bar = 0; bar < barCount; ++bar) {
        const Chord& planned = kProgression[static_cast<std::size_t>(bar % 4)];
        if (bar == barCount - 1) {
            chords.push_back(kAMinor);
        } else if (bar == barCount - 2) {
            chords.push_back(kGMajor);
        } else {
            chords.push_back(planned);
        }
    }
    return chords;
}

// Collects notes for one take and clips them to its length. Call finished only after the last add.
class Score {
  public:
    explicit Score(double totalSeconds) : totalSeconds_(totalSeconds) {}

    void add(Instrument instrument, double startSeconds, double gateSeconds, double frequencyHz,
             double level, double pan, bool echo = false) {
        // Nothing rings past the end: the last notes are released in time.
        const double latestEnd = totalSeconds_ - 0.05;
        // With a 24 s take, a pad from 22 s with a 2 s gate and 0.9 s release keeps min(2, 23.95 −
        // 0.9 − 22) = 1.05 s, ending exactly at 23.95 s.
        gateSeconds = std::min(gateSeconds, latestEnd - releaseSeconds(instrument) - startSeconds);
        if (gateSeconds <= 0) return;
        // Seeds follow storage order from 1 and are given before sorting, so every stored note has
        // a different drum seed.
        notes_.push_back({startSeconds, gateSeconds, instrument, frequencyHz, level, pan, echo,
                          static_cast<std::uint32_t>(notes_.size() + 1)});
    }

    std::vector<Note> finished() {
        // stable_sort keeps notes with equal starts in the order they were added, so the bytes
        // stay identical. Renderer relies on this start order to end its scan early.
        std::stable_sort(notes_.begin(), notes_.end(), [](const Note& a, const Note& b) {
            return a.startSeconds < b.startSeconds;
        });
        return notes_;
    }

  private:
    double totalSeconds_;
    std::vector<Note> notes_;
};

double barStart(int bar) {
    return bar * kSecondsPerBar;
}

// Piece 1: slow pads, a walking bass and soft bell chords.
std::vector<Note> firstPiece(double totalSeconds, int barCount) {
    Score score(totalSeconds);
    const auto chords = chordsOfBars(barCount);
    for (int bar = 0; bar < barCount; ++bar) {
        const Chord& chord = chords[static_cast<std::size_t>(bar)];
        const double start = barStart(bar);
        const bool last = bar == barCount - 1;
        // The final bar stretches to the end of the take: 2.5 s for a 4.5 s take, whose 2 bars
        // start at 0 and 2 s.
        const double barSeconds = last ? totalSeconds - start : kSecondsPerBar;
        for (const int note : chord.voicing) {
            // Two slightly detuned voices, one each side, make the pad wide.
            score.add(Instrument::Pad, start, barSeconds, hertz(note) * 0.9977, 0.055, -0.65);
            score.add(Instrument::Pad, start, barSeconds, hertz(note) * 1.0023, 0.055, 0.65);
        }
        // The ending holds one bass root and one bell chord for the whole last bar.
        if (last) {
            score.add(Instrument::Bass, start, barSeconds, hertz(chord.bassRoot), 0.30, 0.0);
            for (const int note : chord.voicing) {
                score.add(Instrument::Keys, start, barSeconds, hertz(note + 12), 0.07, -0.3);
            }
            continue;
        }
        struct Step {
            double beat, beats;
            int interval;
            double level;
        };
        // Beat within the bar, length in beats, semitones above the root, and level: root, a push
        // on beat 1.5, the fifth on 2, the octave on 3, and the root again on 3.5.
        static constexpr std::array<Step, 5> kBassLine{{{0.0, 0.9, 0, 0.30},
                                                        {1.5, 0.4, 0, 0.22},
                                                        {2.0, 0.9, 7, 0.26},
                                                        {3.0, 0.4, 12, 0.20},
                                                        {3.5, 0.4, 0, 0.22}}};
        for (const Step& step : kBassLine) {
            score.add(Instrument::Bass, start + step.beat * kSecondsPerBeat,
                      step.beats * kSecondsPerBeat, hertz(chord.bassRoot + step.interval),
                      step.level, 0.0);
        }
        for (const double beat : {0.0, 2.0}) {
            for (const int note : chord.voicing) {
                // Bells sound an octave above the pads on beats 1 and 3, each held 0.6 s, the
                // first louder.
                score.add(Instrument::Keys, start + beat * kSecondsPerBeat, 1.2 * kSecondsPerBeat,
                          hertz(note + 12), beat == 0.0 ? 0.07 : 0.05, -0.3);
            }
        }
    }
    return score.finished();
}

// The tune of piece 2, one phrase per bar of the progression: beat, length in
// beats, MIDI note.
struct TuneNote {
    double beat, beats;
    int note;
};
const std::array<std::vector<TuneNote>, 4> kTune{{
    {{0, 1, 76}, {1, 0.5, 74}, {1.5, 0.5, 72}, {2, 2, 69}},
    {{0, 1, 72}, {1, 0.5, 69}, {1.5, 0.5, 72}, {2, 1.5, 77}, {3.5, 0.5, 76}},
    {{0, 1.5, 79}, {1.5, 0.5, 76}, {2, 1, 72}, {3, 1, 74}},
    {{0, 1, 71}, {1, 1, 74}, {2, 2, 67}},
}};

// Piece 2: a plucked arpeggio with an echo, a tune every other time round and
// light drums, over the same chords.
std::vector<Note> secondPiece(double totalSeconds, int barCount) {
    Score score(totalSeconds);
    const auto chords = chordsOfBars(barCount);
    // Indexes into tones to run up the chord and back down, one step per eighth note.
    static constexpr std::array<std::size_t, 8> kArpeggio{0, 1, 2, 3, 2, 1, 0, 1};
    for (int bar = 0; bar < barCount; ++bar) {
        const Chord& chord = chords[static_cast<std::size_t>(bar)];
        const double start = barStart(bar);
        // A round is one pass through the four chords. Round 0 has only arpeggio and hats, drums
        // join from round 1, and odd rounds add the tune. In an 18 s take (9 bars), bars 4 to 7
        // get drums and tune, and bar 8 is the ending.
        const int round = bar / 4;
        const bool last = bar == barCount - 1;
        const bool drums = round > 0;
        const bool tune = round % 2 == 1 && !last;
        // The chord an octave above the pads, plus its lowest note two octaves up, for four
        // arpeggio tones.
        const std::array<int, 4> tones{chord.voicing[0] + 12, chord.voicing[1] + 12,
                                       chord.voicing[2] + 12, chord.voicing[0] + 24};

        if (last) {
            score.add(Instrument::Pluck, start, totalSeconds - start, hertz(tones[0]), 0.10, -0.2,
                      true);
            score.add(Instrument::Pluck, start, totalSeconds - start, hertz(tones[2]), 0.08, 0.2,
                      true);
            score.add(Instrument::Lead, start, totalSeconds - start, hertz(69), 0.10, 0.15, true);
            score.add(Instrument::Kick, start, 0.4, 0.0, 0.32, 0.0);
            continue;
        }
        for (int step = 0; step < 8; ++step) {
            // Steps fall 0.25 s apart. Even steps are louder and panned left, odd ones softer and
            // right, while the hats do the reverse in level.
            const double at = start + step * 0.5 * kSecondsPerBeat;
            const double accent = step % 2 == 0 ? 1.0 : 0.75;
            score.add(Instrument::Pluck, at, 0.22,
                      hertz(tones[kArpeggio[static_cast<std::size_t>(step)]]), 0.13 * accent,
                      step % 2 == 0 ? -0.35 : 0.35, true);
            score.add(Instrument::Hat, at, 0.06, 0.0, step % 2 == 0 ? 0.10 : 0.16, 0.4);
        }
        if (drums) {
            for (const double beat : {0.0, 2.0}) {
                score.add(Instrument::Kick, start + beat * kSecondsPerBeat, 0.4, 0.0, 0.32, 0.0);
            }
            for (const double beat : {1.0, 3.0}) {
                score.add(Instrument::Snare, start + beat * kSecondsPerBeat, 0.2, 0.0, 0.16, -0.1);
            }
        }
        if (tune) {
            // bar % 4 picks the phrase written for the chord planned at that position in the
            // progression.
            for (const TuneNote& n : kTune[static_cast<std::size_t>(bar % 4)]) {
                score.add(Instrument::Lead, start + n.beat * kSecondsPerBeat,
                          n.beats * kSecondsPerBeat - 0.04, hertz(n.note), 0.13, 0.15, true);
            }
        }
    }
    return score.finished();
}

// Mixes the notes block by block into stereo, with a ping-pong echo on the
// notes that ask for one and a fade at the very end.
class Renderer {
  public:
    // notes must be in start order, as Score::finished returns them, and must outlive the
    // renderer, which keeps only a reference. longestSeconds_ bounds how long any note sounds.
    Renderer(const std::vector<Note>& notes, std::int64_t totalFrames)
        : notes_(notes),
          totalFrames_(totalFrames),
          echoLeft_(kEchoFrames, 0.0),
          echoRight_(kEchoFrames, 0.0) {
        for (const Note& note : notes_) {
            longestSeconds_ =
                std::max(longestSeconds_, note.gateSeconds + releaseSeconds(note.instrument));
        }
    }

    // The next block of interleaved stereo values; empty at the end.
    const std::vector<double>& nextBlock() {
        // Once position_ reaches totalFrames_, frames is zero or less and an empty block signals
        // the end. The returned reference stays valid only until the next call.
        const std::int64_t frames = std::min(kBlockFrames, totalFrames_ - position_);
        block_.assign(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * kChannels), 0.0);
        if (frames <= 0) return block_;
        send_.assign(block_.size(), 0.0);
        const std::int64_t blockEnd = position_ + frames;

        // Notes are sorted by start, not by end. A note is skipped only when even the longest
        // possible note starting then would already be over, so none that still sounds is passed.
        while (firstLive_ < notes_.size() &&
               frameOf(notes_[firstLive_].startSeconds + longestSeconds_) < position_) {
            ++firstLive_;
        }
        for (std::size_t i = firstLive_; i < notes_.size(); ++i) {
            const Note& note = notes_[i];
            const std::int64_t noteStart = frameOf(note.startSeconds);
            // Every later note starts at or after this one, so none of them reaches this block
            // either.
            if (noteStart >= blockEnd) break;
            const std::int64_t noteEnd =
                noteStart + frameOf(note.gateSeconds + releaseSeconds(note.instrument)) + 1;
            const std::int64_t from = std::max(position_, noteStart);
            const std::int64_t to = std::min(blockEnd, noteEnd);
            // Constant-power panning: pan −1 puts the full level on the left, pan 0 gives about
            // 0.707 of it to each side, and pan 0.65 gives about 0.27 left and 0.96 right.
            const double angle = (note.pan + 1.0) * std::numbers::pi / 4.0;
            const double gainLeft = note.level * std::cos(angle);
            const double gainRight = note.level * std::sin(angle);
            for (std::int64_t frame = from; frame < to; ++frame) {
                const double t = static_cast<double>(frame - noteStart) / kSampleRateHz;
                const double value = noteSample(note, t, frame);
                const auto at = static_cast<std::size_t>((frame - position_) * kChannels);
                block_[at] += gainLeft * value;
                block_[at + 1] += gainRight * value;
                if (note.echo) {
                    send_[at] += gainLeft * value;
                    send_[at + 1] += gainRight * value;
                }
            }
        }

        const auto fadeFrames = static_cast<std::int64_t>(kFadeOutSeconds * kSampleRateHz);
        for (std::int64_t frame = position_; frame < blockEnd; ++frame) {
            const auto at = static_cast<std::size_t>((frame - position_) * kChannels);
            // Ping-pong: each side's echo comes back on the other side.
            const double fromLeft = echoLeft_[echoAt_];
            const double fromRight = echoRight_[echoAt_];
            echoLeft_[echoAt_] = send_[at] + kEchoFeedback * fromRight;
            echoRight_[echoAt_] = send_[at + 1] + kEchoFeedback * fromLeft;
            echoAt_ = (echoAt_ + 1) % echoLeft_.size();
            block_[at] += kEchoLevel * fromRight;
            block_[at + 1] += kEchoLevel * fromLeft;

            const std::int64_t framesLeft = totalFrames_ - frame;
            // The fade runs over the final second. For the last frame, framesLeft is 1 and the
            // fade is almost 0; 44099 frames from the end it is almost 1. It is applied after the
            // echo, so the echo fades too.
            if (framesLeft < fadeFrames) {
                const double fade =
                    0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(framesLeft) /
                                         static_cast<double>(fadeFrames));
                block_[at] *= fade;
                block_[at + 1] *= fade;
            }
        }
        position_ = blockEnd;
        return block_;
    }

  private:
    static std::int64_t frameOf(double seconds) {
        return static_cast<std::int64_t>(std::llround(seconds * kSampleRateHz));
    }

    // 0.75 × 0.5 × 44100 = 16537.5, truncated to 16537 frames, about three eighths of a second.
    static constexpr std::size_t kEchoFrames =
        static_cast<std::size_t>(0.75 * kSecondsPerBeat * kSampleRateHz);
    static constexpr double kEchoFeedback = 0.35;
    static constexpr double kEchoLevel = 0.3;

    const std::vector<Note>& notes_;
    std::int64_t totalFrames_;
    std::int64_t position_ = 0;
    std::size_t firstLive_ = 0;
    double longestSeconds_ = 0;
    std::vector<double> block_;
    std::vector<double> send_;
    std::vector<double> echoLeft_;
    std::vector<double> echoRight_;
    std::size_t echoAt_ = 0;
};

// Renders the take twice. Rendering is a pure function of the notes, so the second pass repeats
// the first exactly, and scaling by the first pass's peak puts the loudest sample right at
// kPeakTarget.
bool writeWave(const char* path, const std::vector<Note>& notes, std::int64_t totalFrames) {
    // First pass: the loudest value, so the second can set the peak exactly.
    double peak = 0.0;
    {
        Renderer renderer(notes, totalFrames);
        for (auto* block = &renderer.nextBlock(); !block->empty(); block = &renderer.nextBlock()) {
            for (const double value : *block) peak = std::max(peak, std::abs(value));
        }
    }
    // A silent take keeps gain 1 rather than dividing by zero.
    const double gain = peak > 0 ? kPeakTarget / peak : 1.0;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Two bytes per 16-bit value: 24 s gives 1058400 frames × 2 channels × 2 = 4233600 bytes. At
    // the 3600 s limit the size is 635040000 bytes, which still fits in int32.
    const auto dataSizeBytes = static_cast<std::int32_t>(totalFrames * kChannels * 2);
    const auto header = duetwave::makeWaveHeader(kChannels, kSampleRateHz, 16, dataSizeBytes);
    out.write(reinterpret_cast<const char*>(header.data()), kWaveHeaderBytes);

    Renderer renderer(notes, totalFrames);
    std::vector<std::uint8_t> bytes;
    for (auto* block = &renderer.nextBlock(); !block->empty(); block = &renderer.nextBlock()) {
        bytes.resize(block->size() * 2);
        for (std::size_t i = 0; i < block->size(); ++i) {
            const double scaled =
                std::clamp(std::round((*block)[i] * gain * 32767.0), -32768.0, 32767.0);
            duetwave::putLittleEndian16(&bytes[i * 2], static_cast<std::int16_t>(scaled));
        }
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes the stream, so the stream's state then reports any failed write as well.
    out.close();
    return static_cast<bool>(out);
}

// Exit status 2 for any malformed command line, unlike status 1 for a failed write.
int usage() {
    std::fputs(
        "usage: samplegen PIECE OUTPUT.wav [SECONDS]\n"
        "  PIECE 1: pads, bass and bell chords (24 s unless SECONDS is given)\n"
        "  PIECE 2: arpeggio, tune and drums (18 s unless SECONDS is given)\n"
        "  SECONDS: 4 to 3600; both pieces follow the same chords from the start\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return usage();
    const std::string piece = argv[1];
    if (piece != "1" && piece != "2") return usage();
    double seconds = piece == "1" ? 24.0 : 18.0;
    if (argc == 4) {
        char* end = nullptr;
        seconds = std::strtod(argv[3], &end);
        // A trailing character, an empty argument, or NaN (which fails both comparisons) all lead
        // to usage.
        if (end == argv[3] || *end != '\0' || !(seconds >= 4.0 && seconds <= 3600.0))
            return usage();
    }
    const auto totalFrames = static_cast<std::int64_t>(std::llround(seconds * kSampleRateHz));
    // 24 s gives 12 bars and 18 s gives 9. A 4 s take gets the minimum of 2, so it still has the G
    // to A minor ending.
    const int barCount = std::max(2, static_cast<int>(seconds / kSecondsPerBar));
    const auto notes =
        piece == "1" ? firstPiece(seconds, barCount) : secondPiece(seconds, barCount);
    if (!writeWave(argv[2], notes, totalFrames)) {
        std::fprintf(stderr, "samplegen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
