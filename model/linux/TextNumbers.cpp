// The field numbers in the C locale, with the POSIX locale objects: the
// process's locale is the user's and stays so.
#include "model/TextNumbers.h"

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace trelvik {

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

}  // namespace trelvik
