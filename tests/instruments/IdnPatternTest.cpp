// Identify patterns: the platform's matcher (RE2 on Linux, the linear
// matcher on Windows) and the linear matcher itself, on every platform, over
// one table; and patterns that make a backtracking matcher hang or overflow
// its stack, which must answer at once here.

#include <gtest/gtest.h>

#include <string>

#include "instruments/IdnPattern.h"
#include "instruments/LinearPattern.h"

namespace trelvik::instruments {
namespace {

struct Matcher {
    const char* name;
    // -1: refused; 0: no match; 1: a match.
    int (*search)(const std::string& pattern, const std::string& text);
};

const Matcher kMatchers[] = {
    {"platform",
     [](const std::string& pattern, const std::string& text) {
         std::string error;
         auto compiled = IdnPattern::Compile(pattern, error);
         if (!compiled) return -1;
         return compiled->SearchIn(text) ? 1 : 0;
     }},
    {"linear",
     [](const std::string& pattern, const std::string& text) {
         std::string error;
         auto compiled = LinearPattern::Compile(pattern, error);
         if (!compiled) return -1;
         return compiled->Search(text) ? 1 : 0;
     }},
};

struct Case {
    const char* pattern;
    std::string text;
    int expected;
};

const std::string kIdn = "TRELVIK SIM,PM-20 POWER METER,SIM0001,1.0";
const std::string kEvil = std::string(40, 'a') + "b";

TEST(IdnPatternTest, EveryMatcherAgreesOnTheSubsetProfilesUse)
{
    const Case cases[] = {
        {"power meter", kIdn, 1},
        {"POWER METER", "a power meter", 1},  // case ignored both ways
        {"counter", kIdn, 0},
        {"power meter|power sensor", "X,POWER SENSOR,1", 1},
        {"test set|communications analy[sz]er|service monitor", "Communications Analyser", 1},
        {"N19[0-9]{2}", "MAKER,N1914A,X", 1},
        {"N19[0-9]{2}", "MAKER,N19A4,X", 0},
        {"PM-[0-9]+ ", kIdn, 1},
        {"^TRELVIK SIM,", kIdn, 1},
        {"^SIM", kIdn, 0},
        {"1\\.0$", kIdn, 1},
        {"1\\.0$", kIdn + "x", 0},
        {"SIM\\d{4}", kIdn, 1},
        {"[^,]+,[^,]+ METER", kIdn, 1},
        {"[^a-z ,]{5}", "ab,cd", 0},  // negation holds for both cases
        {"(?:FC|PM)-2?0", kIdn, 1},
        {"colou?r", "COLOR", 1},
        {"a.c", "a\nc", 0},
        {"x{2,3}y", "xxxxy", 1},
        {"^x{2,3}y", "xxxxy", 0},
        {"", "anything", 1},
        {"(a|)+b", "aab", 1},
        {"(a*)*c", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0},
        // What a backtracking matcher takes exponential time on.
        {"(a+)+$", kEvil, 0},
        {"(a|aa)+$", kEvil, 0},
        {"(a+)+$", std::string(40, 'a'), 1},
        // Outside every matcher: malformed.
        {"((", "x", -1},
        {"a)", "x", -1},
        {"[a-", "x", -1},
        {"*a", "x", -1},
        {"a{3,1}", "x", -1},
    };
    for (const Matcher& matcher : kMatchers)
        for (const Case& c : cases)
            EXPECT_EQ(matcher.search(c.pattern, c.text), c.expected)
                << matcher.name << " /" << c.pattern << "/ on \"" << c.text << "\"";
}

TEST(IdnPatternTest, TheLinearMatcherRefusesWhatIsOutsideItsSubsetByName)
{
    const struct {
        const char* pattern;
        const char* says;
    } refused[] = {
        {"(a)\\1", "no back-references"},
        {"(?=a)", "(? groups"},
        {"(?i)a", "(? groups"},
        {"a\\bc", "\\b is not supported"},
        {"[[:digit:]]", "named classes"},
        {"a**", "repetition of a repetition"},
        {"a{1000}", "above 100"},
        {"((((a{100}){100}){100}){100})", "too large"},
    };
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(LinearPattern::Compile(r.pattern, error)) << r.pattern;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.pattern << ": " << error;
    }
}

TEST(IdnPatternTest, OnlyTheReplysFirstPartIsSearched)
{
    // A 60 KB reply: searched without recursion, and only its first 4 KiB.
    std::string reply = "TRELVIK SIM," + std::string(60 * 1024, 'x') + ",RTS-7";
    std::string error;
    auto early = IdnPattern::Compile("Heldout.*RTS-7|^TRELVIK", error);
    ASSERT_TRUE(early) << error;
    EXPECT_TRUE(early->SearchIn(reply));
    auto late = IdnPattern::Compile("x+,RTS-7", error);
    ASSERT_TRUE(late) << error;
    EXPECT_FALSE(late->SearchIn(reply));
    EXPECT_TRUE(late->SearchIn(reply.substr(reply.size() - 100)));
    auto linear = LinearPattern::Compile("(x|xx)+,RTS-7$", error);
    ASSERT_TRUE(linear) << error;
    EXPECT_TRUE(linear->Search(reply));  // the whole text, in linear time
    std::string tooLong(kMaxIdnPatternBytes + 1, 'a');
    EXPECT_FALSE(IdnPattern::Compile(tooLong, error));
    EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

}  // namespace
}  // namespace trelvik::instruments
