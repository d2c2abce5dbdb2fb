// Text from outside shown safely: what a terminal or a log would obey is
// escaped, everything printable (UTF-8 included) is left as it is.

#include <gtest/gtest.h>

#include "model/ShownText.h"

namespace trelvik {
namespace {

TEST(ShownTextTest, ControlsAreEscapedAndPrintableTextIsLeftAlone)
{
    const struct {
        std::string in;
        std::string oneLine;
        std::string lines;
    } cases[] = {
        {"TRELVIK SIM,PM-20,1.0", "TRELVIK SIM,PM-20,1.0", "TRELVIK SIM,PM-20,1.0"},
        {"\x1b]0;owned\x07" "A\x1b[2J", "\\x1b]0;owned\\x07A\\x1b[2J", "\\x1b]0;owned\\x07A\\x1b[2J"},
        {"a\nb\r\nc\rd", "a\\nb\\r\\nc\\rd", "a\nb\r\nc\\rd"},
        {"tab\there", "tab\there", "tab\there"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
        {"\xc2\x9b" "2J", "\\u009b2J", "\\u009b2J"},           // the 8-bit CSI in UTF-8
        {"\x9b" "2J", "\\x9b2J", "\\x9b2J"},                   // and as a stray byte
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xbb", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xbb",
         "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xbb"},
        {"\xc3", "\\xc3", "\\xc3"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},               // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"C:\\path\\x1b", "C:\\path\\x1b", "C:\\path\\x1b"},    // backslashes stay: escaping twice changes nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.in), c.oneLine) << c.in;
        EXPECT_EQ(ShownText(c.in, LineBreaks::Kept), c.lines) << c.in;
        EXPECT_EQ(ShownText(ShownText(c.in)), ShownText(c.in)) << c.in;
    }
}

}  // namespace
}  // namespace trelvik
