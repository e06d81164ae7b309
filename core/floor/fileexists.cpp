/*
 * An empty path fails the presence test before any search.
 */
#include "core/floor/fileexists.h"

namespace duetwave {

bool passesPresenceTest(const QString& path) {
    return !path.isEmpty() && !firstOrdinaryFileName(path).isEmpty();
}

}  // namespace duetwave
