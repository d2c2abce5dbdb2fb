/*
 * Tests how instrument replies become numbers, outcomes and queued errors, and how ScpiPort and
 * the GPIB adapter drive a link. The parsing tests hand over text directly. The later ones put a
 * ScriptedTransport underneath: replies are queued first, the call under test takes them in order,
 * and the messages it wrote are then compared. The scripted link ignores deadlines and reports a
 * time-out at once when its queue is empty, so these tests do not wait.
 */
#include <gtest/gtest.h>

#include <optional>

#include <deque>

#include "instruments/GpibAdapterTransport.h"
#include "instruments/Scpi.h"

namespace trelvik::instruments {
namespace {

TEST(ScpiTest, ReadsNr1Nr2Nr3WithOptionalUnits) {
    // The number is read as far as it goes and the rest is the unit, with or without a blank
    // between. "1.2E3HZ" uses E3 as its exponent and gives 1200 HZ, while the E in "5E" has no
    // digits after it and is therefore the unit.
    struct Case {
        const char* text;
        double number;
        const char* unit;
    } cases[] = {
        {"12", 12.0, ""},
        {"-3.5", -3.5, ""},
        {"+3.5210E+01", 35.21, ""},
        {"  4.400012345e8\r\n", 4.400012345e8, ""},
        {".5", 0.5, ""},
        {"-0.25 DBM", -0.25, "DBM"},
        {"1.2E3HZ", 1200.0, "HZ"},
        {"2.5 W", 2.5, "W"},
        {"5E", 5.0, "E"},
    };
    for (const Case& c : cases) {
        ParsedNumber parsed = ParseNumber(c.text);
        ASSERT_TRUE(parsed.ok) << c.text;
        EXPECT_DOUBLE_EQ(parsed.number, c.number) << c.text;
        EXPECT_EQ(parsed.unit, c.unit) << c.text;
    }
    // Refused as a whole rather than read in part: "1,5" must not become 1, nor "0x10" become 0
    // with a unit. "1e999" is well formed but too large for a double.
    for (const char* bad : {"", "-", "E5", "1,5", "1.5.2", "12 dBm extra", "0x10", "nan", "inf", "1e999", "\"5\""}) {
        EXPECT_FALSE(ParseNumber(bad).ok) << bad;
    }
}

TEST(ScpiTest, OverloadIsNeverAReadingAndNonsenseIsMalformed) {
    // SCPI marks special results with ordinary finite numbers, which ParseNumber alone would take
    // for readings. ParseReading sorts them by value, so a longer spelling of the same number, as
    // on the next line, gives the same outcome.
    EXPECT_TRUE(std::holds_alternative<Overload>(ParseReading("9.9E37")));
    EXPECT_TRUE(std::holds_alternative<Overload>(ParseReading("+9.90000E+37")));
    // "No value" (SCPI's NaN) and below range are no carrier, not overload.
    EXPECT_TRUE(std::holds_alternative<NoCarrier>(ParseReading("+9.91000E+37")));
    EXPECT_TRUE(std::holds_alternative<NoCarrier>(ParseReading("-9.9E37")));
    auto value = ParseReading("-1.2345E+01");
    ASSERT_TRUE(std::holds_alternative<Value>(value));
    EXPECT_DOUBLE_EQ(std::get<Value>(value).number, -12.345);
    auto malformed = ParseReading("#~?@!");
    ASSERT_TRUE(std::holds_alternative<Malformed>(malformed));
    // The text is kept as received so that a message can show what the instrument really sent.
    EXPECT_EQ(std::get<Malformed>(malformed).raw, "#~?@!");
}

// A reply of several fields: the profile names the one that holds the reading.
TEST(ScpiTest, TheReadingIsTheProfilesFieldOfAReplyOfSeveral) {
    struct Case {
        const char* reply;
        // Counted from zero, with -1 for a reply that is a single number.
        int field;
        std::optional<double> number;  // none: not a reading
        // Looked at only when number is empty; with both unset the row expects Malformed.
        bool overload = false;
    } cases[] = {
        {"-10.5,0", 0, -10.5},
        {"0,-10.5", 1, -10.5},
        {"+1.0E+01, +2.0E+01 DBM,3", 1, 20.0},
        {"1,2,3", 2, 3.0},
        {"-10.5", 0, -10.5},
        {"-10.5", 1, std::nullopt},
        {"-10.5,", 1, std::nullopt},
        {"-10.5,0", -1, std::nullopt},  // without a field the whole reply is one number
        {"9.9E37,0", 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const InstrumentOutcome outcome = ParseReading(c.reply, c.field);
        if (c.number) {
            ASSERT_TRUE(std::holds_alternative<Value>(outcome)) << c.reply << " field " << c.field;
            EXPECT_DOUBLE_EQ(std::get<Value>(outcome).number, *c.number) << c.reply;
        } else if (c.overload) {
            EXPECT_TRUE(std::holds_alternative<Overload>(outcome)) << c.reply;
        } else {
            ASSERT_TRUE(std::holds_alternative<Malformed>(outcome)) << c.reply << " field " << c.field;
            EXPECT_EQ(std::get<Malformed>(outcome).raw, std::string(c.reply)) << "the whole reply is said";
        }
    }
}

TEST(ScpiTest, FormatsNumbersWithAPointWhateverTheLocale) {
    // The second argument is the number of decimals. With true they are all written, so 440.0125
    // is padded to 440.012500; with false trailing zeros are dropped, so -0.5 does not become
    // -0.500000.
    EXPECT_EQ(FormatNumber(440.0125, 6, true), "440.012500");
    EXPECT_EQ(FormatNumber(440012500.0, 0, true), "440012500");
    EXPECT_EQ(FormatNumber(-0.5, 6, false), "-0.5");
}

TEST(ScpiTest, ReadsTheErrorQueuesReplies) {
    ParsedError e = ParseErrorReply("-113,\"Undefined header\"");
    // Here ok means that the reply had the form of a code and quoted words, not that the
    // instrument is free of errors. The quotes are not part of the words.
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.error.code, -113);
    EXPECT_EQ(e.error.words, "Undefined header");
    // The end of the queue is a well-formed reply with code 0; the plus sign and the trailing
    // carriage return do not matter.
    ParsedError none = ParseErrorReply("+0,\"No error\"\r");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.error.code, 0);
    EXPECT_FALSE(ParseErrorReply("No error").ok);
    EXPECT_FALSE(ParseErrorReply("x,\"y\"").ok);
}

// A scripted link: each written message is recorded, each read takes the
// next scripted reply (or times out).
class ScriptedTransport : public Transport {
public:
    // Taken from the front. Reply() adds whole messages; a failure such as a lost link is pushed
    // here directly.
    std::deque<ReadResult> replies;
    std::vector<std::string> written;
    int clears = 0;
    WriteResult Write(std::string_view message, Clock::time_point) override {
        written.emplace_back(message);
        return {true, {}};
    }
    ReadResult Read(Clock::time_point) override {
        // An empty script acts as an instrument that stays silent, without waiting for the
        // deadline.
        if (replies.empty()) return {ReadStatus::TimedOut, {}, {}};
        ReadResult r = replies.front();
        replies.pop_front();
        return r;
    }
    // Counted because a clear leaves no trace in written.
    void Clear() override { ++clears; }
    // Leaves the script alone, so a caller that discards input before it writes does not lose the
    // replies queued for it.
    void DiscardInput() override {}
    void Reply(std::string text) { replies.push_back({ReadStatus::Message, std::move(text), {}}); }
};

TEST(ScpiTest, DrainsTheErrorQueueUntilNoErrorAndNoFurther) {
    ScriptedTransport link;
    link.Reply("-113,\"Undefined header\"");
    link.Reply("-224,\"Illegal parameter value\"");
    link.Reply("0,\"No error\"");
    link.Reply("-999,\"never read\"");
    ScpiPort port(link);
    auto errors = port.DrainErrors(std::chrono::milliseconds(100));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].words, "Illegal parameter value");
    // Two errors take three queries, since only the third reply, code 0, tells that the queue is
    // empty. A fourth query would have fetched the -999 entry.
    EXPECT_EQ(link.written.size(), 3u);
}

TEST(ScpiTest, AnErrorQueueThatNeverEmptiesIsBounded) {
    ScriptedTransport link;
    // The script must hold at least kMaxErrorDrain replies; with fewer, the drain would end on a
    // time-out and not on its limit.
    for (int i = 0; i < 100; ++i) link.Reply("-350,\"Queue overflow\"");
    ScpiPort port(link);
    EXPECT_EQ(port.DrainErrors(std::chrono::milliseconds(100)).size(), static_cast<std::size_t>(kMaxErrorDrain));
}

TEST(ScpiTest, AQueryWithoutAnswerClearsTheLinkSoALateReplyIsNotTakenForTheNext) {
    ScriptedTransport link;
    ScpiPort port(link);
    std::string reply;
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(port.Query("MEAS:POW?", std::chrono::milliseconds(10), reply)));
    // Without the clear, an answer arriving after the time-out would be read as the reply to the
    // next query.
    EXPECT_EQ(link.clears, 1);
    // Queued only now, so that the first query found nothing to read. The reason given with the
    // failed read must reach the outcome unchanged.
    link.replies.push_back({ReadStatus::LinkLost, {}, "gone"});
    auto lost = port.Query("MEAS:POW?", std::chrono::milliseconds(10), reply);
    ASSERT_TRUE(std::holds_alternative<LinkLost>(lost));
    EXPECT_EQ(std::get<LinkLost>(lost).why, "gone");
}

TEST(ScpiTest, TheGpibAdapterIsSetUpAddressedAndAskedToReadAndItsEscapesAreApplied) {
    auto serial = std::make_unique<ScriptedTransport>();
    // Open takes ownership of the serial link, so this raw pointer is the only way left to see
    // what is written; it must not be used after the opened transport is gone.
    ScriptedTransport* link = serial.get();
    OpenResult opened = GpibAdapterTransport::Open(std::move(serial), 7, std::chrono::milliseconds(100));
    ASSERT_TRUE(opened.transport) << opened.error;
    // The order is part of the check. The 7 passed to Open comes back as the address, and with
    // "++auto 0" the adapter does not read by itself after a write, which is why the query below
    // has to ask for its reply.
    EXPECT_EQ(link->written, (std::vector<std::string>{"++mode 1", "++auto 0", "++eoi 1", "++eos 2", "++addr 7"}));
    // Drops the set-up lines so that the next comparison sees the query alone.
    link->written.clear();
    link->Reply("+1.0E+00");
    ScpiPort port(*opened.transport);
    std::string reply;
    ASSERT_TRUE(std::holds_alternative<Value>(port.Query("SOUR:POW +10", std::chrono::milliseconds(100), reply)));
    // The adapter treats lines that start with "++" as its own commands, so a plus sign in
    // instrument data goes out with an escape character before it. The hex escape in this literal
    // ends at the plus, which is no hex digit.
    EXPECT_EQ(link->written, (std::vector<std::string>{"SOUR:POW \x1b+10", "++read eoi"}));
    EXPECT_EQ(reply, "+1.0E+00");
}

}  // namespace
}  // namespace trelvik::instruments
