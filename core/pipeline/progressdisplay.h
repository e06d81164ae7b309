// The progress bar as the mixing stages drive it: a value used as a
// percentage, a text drawn on the bar, and one further numbered property.
#pragma once

#include <QString>

namespace duetwave {

class ProgressDisplay {
  public:
    virtual ~ProgressDisplay() = default;
    // The bar's value. A value outside 0..100 is refused with a RuntimeFailure
    // (invalid property value) and the bar keeps its value.
    virtual void setValue(int value) = 0;
    // The text drawn on the bar.
    virtual void setText(const QString& text) = 0;
    // Member 2 of the bar; its meaning is the bar's own.
    virtual void setMember2(int value) = 0;
};

// Throws the failure a bar gives for a value outside its range of 0..100.
void checkProgressValue(int value);

inline constexpr char kProgressRestText[] = "Progress Bar";

}  // namespace duetwave
