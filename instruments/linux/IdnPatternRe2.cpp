// Linux: identify patterns matched by RE2, whose automata bound the work by
// the text's length whatever the pattern.
#include "instruments/IdnPattern.h"

#include <re2/re2.h>

namespace trelvik::instruments {
namespace {

class Re2Pattern : public IdnPattern {
public:
    Re2Pattern(std::string_view pattern, const RE2::Options& options) : re_(pattern, options) {}
    bool Ok() const { return re_.ok(); }
    std::string Error() const { return re_.error(); }
    bool SearchIn(std::string_view text) const override {
        if (text.size() > kIdnMatchedBytes) text = text.substr(0, kIdnMatchedBytes);
        return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re_);
    }

private:
    RE2 re_;
};

}  // namespace

std::unique_ptr<IdnPattern> IdnPattern::Compile(std::string_view pattern, std::string& error) {
    if (pattern.size() > kMaxIdnPatternBytes) {
        error = "longer than " + std::to_string(kMaxIdnPatternBytes) + " characters";
        return nullptr;
    }
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    options.set_never_capture(true);
    // A profile's pattern is text, not necessarily UTF-8, like the replies.
    options.set_encoding(RE2::Options::EncodingLatin1);
    auto compiled = std::make_unique<Re2Pattern>(pattern, options);
    if (!compiled->Ok()) {
        error = compiled->Error();
        return nullptr;
    }
    return compiled;
}

}  // namespace trelvik::instruments
