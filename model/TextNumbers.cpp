#include "model/TextNumbers.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace trelvik {

#ifdef _WIN32

// The Windows runtime has its own locale objects and _l functions.
namespace {

_locale_t CLocale()
{
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return c;
}

}  // namespace

double TextToDouble(const std::string& text)
{
    return _strtod_l(text.c_str(), nullptr, CLocale());
}

long TextToInteger(const std::string& text)
{
    return _strtol_l(text.c_str(), nullptr, 10, CLocale());
}

std::string FormatDouble(const char* format, double value)
{
    char buffer[64] = {};
    _snprintf_l(buffer, sizeof buffer - 1, format, CLocale(), value);
    return buffer;
}

#else

namespace {

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

double TextToDouble(const std::string& text)
{
    return strtod_l(text.c_str(), nullptr, CLocale());
}

long TextToInteger(const std::string& text)
{
    return strtol_l(text.c_str(), nullptr, 10, CLocale());
}

std::string FormatDouble(const char* format, double value)
{
    // uselocale makes snprintf use "C" on this thread only, then puts back
    // whatever the thread had.
    const locale_t previous = uselocale(CLocale());
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    uselocale(previous);
    return buffer;
}

#endif

}  // namespace trelvik
