// The system's reasons behind failures, as the program tells them apart:
// errno values on every system. Windows' own codes are brought to the nearest
// of them (core/floor/windowsfailure.h), so that the shells word one set.
#pragma once

#include <cerrno>

namespace duetwave::syserr {

// A user's disk quota used up. Windows tells that as a full disk (ENOSPC).
#ifdef EDQUOT
inline constexpr int kQuotaExceeded = EDQUOT;
#else
inline constexpr int kQuotaExceeded = -1;  // no system error has this value
#endif

}  // namespace duetwave::syserr
