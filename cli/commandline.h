// duetwave-mix's command line read into what it asks for: the options, the
// files, or the usage error that names the option at fault.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/encode/lame.h"
#include "core/mix/mixedstream.h"

namespace duetwave::terminal {

// The options' ranges: a level below -96 dB is silence in 16 bits, and one
// an hour is as far as the inputs are moved apart.
inline constexpr double kLowestGainDb = -96;
inline constexpr double kHighestGainDb = 24;
inline constexpr double kLongestDelaySeconds = 3600;

struct Options {
    bool showProgress = true;
    int jobs = 1;

    MixLevels levels;
    double secondDelaySeconds = 0;
    MixLength length = MixLength::Longest;
    EncoderSettings encoder;
    // As typed, for a command that takes none of them: the first option of
    // the mix's own (levels, delay, length) and the encoder's option.
    QString mixOptionGiven;
    QString encoderOptionGiven;
};

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    Options options;
    QStringList operands;
    QString usageError;  // for UsageError: what is wrong, naming the option
};

// Reads the arguments after the program's name; jobs is the default of -j.
CommandLine readCommandLine(const QStringList& arguments, int jobs);

// A level in dB: "-12", "-12dB", "+3.5 dB"; nothing for any other text.
std::optional<double> gainDb(const QString& text);

}  // namespace duetwave::terminal
