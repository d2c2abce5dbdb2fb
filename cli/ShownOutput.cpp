#include "cli/ShownOutput.h"

#include <cstring>

#include "model/ShownText.h"

namespace trelvik::cli {

ShownTextBuffer::~ShownTextBuffer() {
    std::lock_guard lock(mutex_);
    Write(true);
    target_.flush();
}

ShownTextBuffer::int_type ShownTextBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    pending_ += traits_type::to_char_type(c);
    if (traits_type::to_char_type(c) == '\n') Write(false);
    return c;
}

std::streamsize ShownTextBuffer::xsputn(const char* text, std::streamsize count) {
    std::lock_guard lock(mutex_);
    pending_.append(text, static_cast<std::size_t>(count));
    // Only a piece that ends a line ends one: a long line (a listing's JSON
    // of 100,000 records is one) is not searched again at every piece.
    if (std::memchr(text, '\n', static_cast<std::size_t>(count)) != nullptr) Write(false);
    return count;
}

int ShownTextBuffer::sync() {
    std::lock_guard lock(mutex_);
    Write(true);
    target_.flush();
    return target_ ? 0 : -1;
}

void ShownTextBuffer::Write(bool all) {
    const std::size_t end = all ? pending_.size() : pending_.rfind('\n') + 1;  // npos + 1 == 0
    if (end == 0) return;
    target_ << ShownText(std::string_view(pending_).substr(0, end), LineBreaks::Kept);
    pending_.erase(0, end);
}

}  // namespace trelvik::cli
