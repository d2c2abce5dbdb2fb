#pragma once
// A reply arrives in pieces, whatever the link: the pieces are kept until a
// terminator ends the message ('\n', a '\r' before it dropped), and a reply
// that grows past kMaxReplyBytes without one is taken as too long.

#include <cstddef>
#include <optional>
#include <string>

#include "instruments/Transport.h"

namespace trelvik::instruments {

class ReplyAssembler {
public:
    void Append(const char* bytes, std::size_t count) { pending_.append(bytes, count); }
    // The next whole message, TooLong, or nothing while it is incomplete.
    std::optional<ReadResult> Take();
    // A read that ends without a message: `status` with what arrived so far.
    ReadResult Unfinished(ReadStatus status, std::string why = {}) const;
    bool HasTerminator() const { return pending_.find('\n') != std::string::npos; }
    void Clear() { pending_.clear(); }

private:
    std::string pending_;
};

}  // namespace trelvik::instruments
