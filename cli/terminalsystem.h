// What duetwave-mix asks of the system it runs on, each the system's own way
// (terminalsystem_posix.cpp, terminalsystem_windows.cpp).
#pragma once

#include <QString>

#include "core/floor/uniquefd.h"

namespace duetwave::terminal {

// Standard input and output carry bytes as they are (Windows would otherwise
// turn line ends in them into its own).
void prepareStandardStreams();

// Whether the descriptor is a terminal that a person reads or types at.
bool isTerminal(int descriptor);

// The cores this process may run on; 1 at least.
int coresToRunOn();

// A pipe or a device by its name, opened to be read as it comes. Failures
// name the path.
UniqueFd openStreamForReading(const QString& path);

}  // namespace duetwave::terminal
