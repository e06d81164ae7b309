/*
 * Refuses a progress value outside 0 to 100 with a RuntimeFailure carrying the
 * invalid-property-value code.
 */
#include "core/pipeline/progressdisplay.h"

#include "core/floor/failure.h"

namespace duetwave {

void checkProgressValue(int value) {
    if (value < 0 || value > 100) {
        throw RuntimeFailure(errnum::kInvalidPropertyValue,
                             QStringLiteral("Invalid property value"));
    }
}

}  // namespace duetwave
