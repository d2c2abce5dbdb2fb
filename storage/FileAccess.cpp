/*
 * Turns a FileRefusal into a std::error_code with a readable message, so that refusing a kind of
 * file travels the same path as a system error.
 */
#include "storage/FileAccess.h"

namespace trelvik {
namespace {

class FileRefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "trelvik-file"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileRefusal>(value)) {
        case FileRefusal::Directory: return "it is a folder, not a file";
        case FileRefusal::Fifo: return "it is a named pipe (FIFO), not a regular file";
        case FileRefusal::Socket: return "it is a socket, not a file";
        case FileRefusal::BlockDevice: return "it is a block device (a disk), not a file";
        case FileRefusal::CharacterDevice: return "it is a device, not a regular file";
        case FileRefusal::OtherKind: return "it is not a regular file";
        case FileRefusal::DanglingLink: return "it is a symbolic link to a file that does not exist";
        case FileRefusal::NoReader: return "it is a named pipe (FIFO) that nothing reads from";
        case FileRefusal::WriteTimedOut: return "it is a pipe or device that took nothing for 10 seconds";
        }
        // Covers a number that matches no enumerator, since an error code carries a plain int.
        return "it is not a regular file";
    }
};

}  // namespace

std::error_code MakeError(FileRefusal refusal)
{
    // Error codes keep a pointer to their category and compare it by address, so one static object
    // serves all calls. A code of value 0 tests as no error, so a refusal needs a nonzero value.
    static const FileRefusalCategory category;
    return {static_cast<int>(refusal), category};
}

}  // namespace trelvik
