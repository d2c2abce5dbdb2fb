// The field numbers in the C locale, with the Windows runtime's own locale
// objects and _l functions.
#include "model/TextNumbers.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>

namespace trelvik {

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

}  // namespace trelvik
