#pragma once
// Everything trelvik-cli writes passes through ShownText: an instrument's
// *IDN? or error words, a profile's fields, a file's name can carry escape
// sequences that would retitle or clear the user's terminal. Whole lines are
// escaped as they complete (line breaks kept); JSON, whose strings already
// escape control characters, passes unchanged.

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace trelvik::cli {

class ShownTextBuffer : public std::streambuf {
public:
    explicit ShownTextBuffer(std::ostream& target) : target_(target) {}
    ~ShownTextBuffer() override;
    ShownTextBuffer(const ShownTextBuffer&) = delete;
    ShownTextBuffer& operator=(const ShownTextBuffer&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Writes the complete lines held, or everything when `all`.
    void Write(bool all);

    std::ostream& target_;
    std::mutex mutex_;  // progress may come from the job's thread
    std::string pending_;
};

}  // namespace trelvik::cli
