/*
 * Finds a readable variant of a colour: luminance gives contrast, and contrast decides how far the
 * colour is moved.
 */
#include "ui/ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace trelvik {

double Luminance(const Rgb& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.r) + 0.7152 * channel(colour.g) + 0.0722 * channel(colour.b);
}

double Contrast(const Rgb& a, const Rgb& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter colour goes on top, so argument order does not matter; white and black give 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ReadableOn(const Rgb& preferred, const Rgb& background)
{
    constexpr int kSteps = 64;
    const Rgb black{0, 0, 0};
    const Rgb white{1, 1, 1};
    const Rgb extreme = Contrast(black, background) > Contrast(white, background) ? black : white;
    Rgb colour = preferred;
    for (int step = 1; step <= kSteps && Contrast(colour, background) < kReadableContrast; ++step) {
        const double t = static_cast<double>(step) / kSteps;
        // Mixed from `preferred` rather than the last `colour`, so steps are even: step 16 is a
        // quarter of the way, step 64 the extreme itself.
        colour = {preferred.r + (extreme.r - preferred.r) * t, preferred.g + (extreme.g - preferred.g) * t,
                  preferred.b + (extreme.b - preferred.b) * t};
    }
    return colour;
}

}  // namespace trelvik
