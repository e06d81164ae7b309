// What a screen reader is told of the program's own windows and of its drawn
// progress bar, beyond what Qt tells of its widgets: both windows are frames
// bearing their titles, and the bar is a progress bar with its value and its
// text.
#pragma once

namespace duetwave {

// Has Qt describe Form1, the splash and the progress bar so. The windows and
// the bar call it as they are made; once is enough, more does no harm.
void describeToScreenReaders();

}  // namespace duetwave
