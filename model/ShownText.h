#pragma once
// Text from outside the tool (an instrument's *IDN? and error words, a
// profile's fields, a file's name) made safe to show: every control
// character, the C1 controls (U+0080 to U+009F, which some terminals obey)
// and every byte that is not part of valid UTF-8 is written as a visible
// escape, so that no such text can retitle, clear or drive a terminal, or
// break a line of a log. The one function every text output uses.

#include <string>
#include <string_view>

namespace trelvik {

enum class LineBreaks {
    Escaped,  // "\n" shown as \n too: the text is one field of one line
    Kept,     // "\n" (and "\r\n") left as they are: the text is whole lines
};

// ESC becomes "\x1b", BEL "\x07", DEL "\x7f", U+009B "\u009b", a stray byte
// 0xff "\xff"; tabs stay; printable text, UTF-8 included, is unchanged.
std::string ShownText(std::string_view text, LineBreaks breaks = LineBreaks::Escaped);

}  // namespace trelvik
