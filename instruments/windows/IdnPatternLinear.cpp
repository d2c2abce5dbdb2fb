// Windows (no RE2 to link): identify patterns matched by the tool's own
// linear-time matcher, which refuses what is outside its subset by name.
#include "instruments/IdnPattern.h"
#include "instruments/LinearPattern.h"

namespace trelvik::instruments {
namespace {

class LinearIdnPattern : public IdnPattern {
public:
    explicit LinearIdnPattern(LinearPattern pattern) : pattern_(std::move(pattern)) {}
    bool SearchIn(std::string_view text) const override {
        if (text.size() > kIdnMatchedBytes) text = text.substr(0, kIdnMatchedBytes);
        return pattern_.Search(text);
    }

private:
    LinearPattern pattern_;
};

}  // namespace

std::unique_ptr<IdnPattern> IdnPattern::Compile(std::string_view pattern, std::string& error) {
    if (pattern.size() > kMaxIdnPatternBytes) {
        error = "longer than " + std::to_string(kMaxIdnPatternBytes) + " characters";
        return nullptr;
    }
    std::optional<LinearPattern> compiled = LinearPattern::Compile(pattern, error);
    if (!compiled) return nullptr;
    return std::make_unique<LinearIdnPattern>(std::move(*compiled));
}

}  // namespace trelvik::instruments
