#pragma once
// The status line's colour rule, shared by the views: the colour the window
// has always used (blue), moved towards black or white, whichever stands
// further from the window's background, just far enough to be readable on
// it (a contrast of 4.5:1 as the web's accessibility guidelines define it).

namespace trelvik {

struct Rgb {
    double r = 0;  // each 0..1
    double g = 0;
    double b = 0;
};

// Relative luminance and contrast ratio (1:1 to 21:1).
double Luminance(const Rgb& colour);
double Contrast(const Rgb& a, const Rgb& b);

inline constexpr double kReadableContrast = 4.5;

// `preferred` where it reads on `background`, else the nearest colour on the
// way to black or white that does.
Rgb ReadableOn(const Rgb& preferred, const Rgb& background);

}  // namespace trelvik
