// How duetwave-mix words what the core hands up: one plain line on standard
// error for each message ("duetwave-mix: FILE: what is wrong", and what to do
// where there is something).
#pragma once

#include <QString>

#include "core/floor/failure.h"
#include "core/mix/mixrule.h"

namespace duetwave::terminal {

// Prints "duetwave-mix: TEXT", the text's line breaks as the terminal's.
void printError(const QString& text);

// The line that tells of damaged audio skipped in an input, which the mix
// goes on without: "FILE: damaged audio skipped at 4.9 s", the position in
// the input's decoded audio.
QString skippedDamageNotice(const QString& path, double atSeconds);

// Prints "duetwave-mix: TEXT" as it stands: a notice, not a failure.
void printNotice(const QString& text);

// How a path is named in a message: "-" is standard input or output.
QString shownName(const QString& path);

// The width of --help: its lines stay within 80 columns.
inline constexpr int kHelpColumns = 79;

// text broken at its blanks into lines of at most `columns` characters (a
// word longer than that stands alone), joined by line ends.
QString wrapped(const QString& text, int columns);

// A failure in a terminal's words: the file first where there is one, then
// the reason, then a hint where the program has one.
QString plainFailure(const FailureReport& report);

// The line that tells what saturation cost a mix at other levels: how many
// samples it held at the 16-bit limits, and by how much to lower both
// levels, rounded up to a tenth of a dB, so that none is.
QString clippingNotice(const MixClipping& clipping);

}  // namespace duetwave::terminal
