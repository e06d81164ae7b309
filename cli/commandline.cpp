/*
 * Parses duetwave-mix's arguments into a CommandLine in one left-to-right pass. Plain words, a
 * lone dash and everything after a double dash become operands, and help or version ends the pass
 * at once. Every other dash argument must match a value option: ValueOption splits off its value,
 * takeValue checks and stores it, and noteGiven records its name so the caller can refuse mix or
 * encoder options to a stage command. The first bad argument stops the pass with a usage error
 * that names it.
 */
#include "cli/commandline.h"

#include <cmath>
#include <optional>

namespace duetwave::terminal {
namespace {

// Trims and reads a decimal; text that does not parse, or that gives infinity or NaN, yields
// nothing.
std::optional<double> finiteNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// One option that takes a value, by its long name and its short letter
// (none: empty): "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE".
struct ValueOption {
    QLatin1StringView longName;
    QLatin1StringView shortName;

    // An argument matches when it is the bare long name, the long name followed by '=', or
    // anything starting with the short letter. "--jobsx" therefore matches nothing.
    bool matches(const QString& argument) const {
        return argument == longName || argument.startsWith(QString(longName) + u'=') ||
               (!shortName.isEmpty() && argument.startsWith(shortName));
    }
    // The value, taking the next argument where it is apart; nothing when it is missing.
    std::optional<QString> value(const QStringList& arguments, qsizetype& i) const {
        const QString& argument = arguments[i];
        // A bare name takes the following argument and moves i past it; at the end of the list the
        // value is missing.
        if (argument == longName || argument == shortName) {
            if (++i == arguments.size()) return std::nullopt;
            return arguments[i];
        }
        // Skips the long name and its '=': "--delay=2" gives "2". Otherwise the short letter is
        // cut off, so "-b192" gives "192".
        if (argument.startsWith(longName)) return argument.mid(longName.size() + 1);
        return argument.mid(shortName.size());
    }
};

// takeValue and noteGiven tell options apart by address, so each must stay this one constant
// object.
constexpr ValueOption kJobs{QLatin1StringView("--jobs"), QLatin1StringView("-j")};
constexpr ValueOption kFirstGain{QLatin1StringView("--first-gain"), {}};
constexpr ValueOption kSecondGain{QLatin1StringView("--second-gain"), {}};
constexpr ValueOption kDelay{QLatin1StringView("--delay"), {}};
constexpr ValueOption kLength{QLatin1StringView("--length"), {}};
constexpr ValueOption kBitRate{QLatin1StringView("--bitrate"), QLatin1StringView("-b")};
constexpr ValueOption kVbr{QLatin1StringView("--vbr"), QLatin1StringView("-V")};

// The option as it was typed, without its value.
QString nameOf(const QString& argument, const ValueOption& option) {
    return argument.startsWith(option.longName) ? QString(option.longName)
                                                : QString(option.shortName);
}

QString bitRateList() {
    QStringList rates;
    for (const int kbps : kConstantBitRatesKbps) rates << QString::number(kbps);
    return rates.join(QStringLiteral(", "));
}

// Reads one option's value into options; the usage error when it is wrong.
QString takeValue(const ValueOption& option, const QString& name, const QString& value,
                  Options& options) {
    // For --length fast this gives "--length takes longest, shortest or first, not 'fast'".
    const auto notThat = [&](const QString& expected) {
        return QStringLiteral("%1 takes %2, not '%3'").arg(name, expected, value);
    };
    // A bit rate and a VBR quality, whichever came first.
    const auto conflict = [&] {
        return QStringLiteral("%1 and %2 cannot be used together; give a bit rate or a VBR quality")
            .arg(options.encoderOptionGiven, name);
    };
    // Each branch checks the value against its range and returns the message when it fails; an
    // empty return means the value was taken.
    if (&option == &kJobs) {
        bool whole = false;
        options.jobs = value.toInt(&whole);
        // toInt fails on fractions and text, so "2.5" and "x" are refused, as are 0 and negatives.
        if (!whole || options.jobs < 1) {
            return QStringLiteral("the number of jobs is a whole number from 1 up, not '%1'")
                .arg(value);
        }
    } else if (&option == &kFirstGain || &option == &kSecondGain) {
        const std::optional<double> db = gainDb(value);
        if (!db || *db < kLowestGainDb || *db > kHighestGainDb) {
            return notThat(QStringLiteral("a level in dB from %1 to +%2, such as -6 or +3.5dB")
                               .arg(kLowestGainDb)
                               .arg(kHighestGainDb));
        }
        (&option == &kFirstGain ? options.levels.firstDb : options.levels.secondDb) = *db;
    } else if (&option == &kDelay) {
        QString seconds = value.trimmed();
        // One trailing s is allowed, so "2.5s" reads as 2.5 seconds.
        if (seconds.endsWith(u's')) seconds.chop(1);
        const std::optional<double> delay = finiteNumber(seconds);
        // The limit is symmetric: -3600 and 3600 pass, 3600.1 does not.
        if (!delay || std::abs(*delay) > kLongestDelaySeconds) {
            return notThat(QStringLiteral("seconds from -%1 to %1, such as 2.5 or -0.75")
                               .arg(kLongestDelaySeconds));
        }
        options.secondDelaySeconds = *delay;
    } else if (&option == &kLength) {
        if (value == QLatin1String("longest")) {
            options.length = MixLength::Longest;
        } else if (value == QLatin1String("shortest")) {
            options.length = MixLength::Shortest;
        } else if (value == QLatin1String("first")) {
            options.length = MixLength::First;
        } else {
            return notThat(QStringLiteral("longest, shortest or first"));
        }
    } else if (&option == &kBitRate) {
        // A -b given after the encoder's mode is already variable is refused, naming both options;
        // the earlier name comes from encoderOptionGiven.
        if (options.encoder.mode == EncoderSettings::Mode::VariableBitRate) {
            return conflict();
        }
        bool whole = false;
        const int kbps = value.toInt(&whole);
        if (!whole || !isConstantBitRate(kbps)) {
            return notThat(QStringLiteral("one of lame's bit rates in kbit/s: ") + bitRateList());
        }
        options.encoder = EncoderSettings::constantBitRate(kbps);
    } else if (&option == &kVbr) {
        if (options.encoder.mode == EncoderSettings::Mode::ConstantBitRate) {
            return conflict();
        }
        bool whole = false;
        const int quality = value.toInt(&whole);
        if (!whole || quality < 0 || quality > kLowestVbrQuality) {
            return notThat(QStringLiteral("a VBR quality from 0 (best) to %1 (smallest)")
                               .arg(kLowestVbrQuality));
        }
        options.encoder = EncoderSettings::variableBitRate(quality);
    }
    return {};
}

// Notes the first option of the mix's own and the encoder's option, for a
// command that takes none of them.
void noteGiven(const ValueOption& option, const QString& name, Options& options) {
    // The encoder option's name is recorded each time it appears, so the latest is kept. A mix
    // option is recorded only the first time, and -j never, since every command takes it.
    if (&option == &kBitRate || &option == &kVbr) {
        options.encoderOptionGiven = name;
    } else if (&option != &kJobs && options.mixOptionGiven.isEmpty()) {
        options.mixOptionGiven = name;
    }
}

}  // namespace

// "+3.5 dB" loses its "dB" in any case of the letters, and finiteNumber trims "+3.5 " again before
// reading 3.5.
std::optional<double> gainDb(const QString& text) {
    QString number = text.trimmed();
    if (number.endsWith(QLatin1String("db"), Qt::CaseInsensitive)) number.chop(2);
    return finiteNumber(number);
}

CommandLine readCommandLine(const QStringList& arguments, int jobs) {
    CommandLine line;
    // Set first, so that a later -j overrides the default.
    line.options.jobs = jobs;
    // Returns a copy with the action and message set; the caller returns it at once, and the
    // remaining arguments are never read.
    const auto refuse = [&line](const QString& what) {
        line.action = CommandLine::Action::UsageError;
        line.usageError = what;
        return line;
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // "-" stands for a standard stream, so it is an operand, as is everything once "--" has
        // been seen.
        if (optionsEnded || argument == QLatin1String("-") || !argument.startsWith(u'-')) {
            line.operands << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (argument == QLatin1String("--quiet") || argument == QLatin1String("-q")) {
            line.options.showProgress = false;
        } else if (argument == QLatin1String("--version")) {
            line.action = CommandLine::Action::Version;
            return line;
        } else {
            const ValueOption* option = nullptr;
            for (const ValueOption* candidate :
                 {&kJobs, &kFirstGain, &kSecondGain, &kDelay, &kLength, &kBitRate, &kVbr}) {
                // Each argument can match at most one option, because the short letters differ and
                // the long names all begin with "--".
                if (candidate->matches(argument)) option = candidate;
            }
            if (option == nullptr) return refuse(QStringLiteral("unknown option %1").arg(argument));
            const QString name = nameOf(argument, *option);
            // May move i past a separate value, so the loop's next step starts after it.
            const std::optional<QString> value = option->value(arguments, i);
            if (!value) {
                // A name at the end of the list with no value: "-j" alone gives "-j needs a
                // number".
                return refuse(QStringLiteral("%1 needs %2")
                                  .arg(name, option == &kJobs ? QStringLiteral("a number")
                                                              : QStringLiteral("a value")));
            }
            if (QString error = takeValue(*option, name, *value, line.options); !error.isEmpty()) {
                return refuse(error);
            }
            noteGiven(*option, name, line.options);
        }
    }
    return line;
}

}  // namespace duetwave::terminal
