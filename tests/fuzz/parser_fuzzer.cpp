// libFuzzer target for the reply parser. Each input is a byte stream as it
// might arrive from the serial line. Beyond crashes and the sanitizers'
// findings it checks, byte by byte, the rules of ParserOracle.h: only the
// statuses the parser may return (0, 1, the in-progress values 11, 14, 29,
// 155, 121, 123, 127, 125 and the codes 3, 6, 21, 147, 113, 115, 119); a code
// only at the end byte of a valid frame of that code; 0 only at a wrong end
// byte; a typed reply exactly with the codes the tool acts on, carrying the
// frame's block or error code; and a valid frame that starts while the parser must be hunting is
// reported.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ParserOracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> stream(data, size);
    const trelvik::testkit::StreamReport report = trelvik::testkit::CheckParserOnStream(stream);
    if (!report.violation.empty()) {
        std::fprintf(stderr, "reply parser rule broken: %s\nstream: %s\n", report.violation.c_str(),
                     trelvik::testkit::ToHex(stream).c_str());
        std::abort();
    }
    return 0;
}
