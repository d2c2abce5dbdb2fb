// libFuzzer target for the block-file loader: whatever a file holds, loading
// it ends in a result, never a crash, and a file that loads is one the tool
// could have written: written again it loads to the same block and texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/BlockFile.h"

namespace {

// A random checksum almost never matches, so each input is also tried with a
// correct crc32 line appended: that reaches the rules behind the checksum.
std::string Sealed(std::string_view text)
{
    std::string sealed(text);
    if (!sealed.empty() && sealed.back() != '\n') sealed += '\n';
    char crc[24];
    std::snprintf(crc, sizeof crc, "crc32 %08x\n",
                  static_cast<unsigned>(trelvik::Crc32({reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()})));
    return sealed + crc;
}

void Check(std::string_view text)
{
    const trelvik::BlockFileResult loaded = trelvik::ParseBlockFile(text);
    if (loaded.error != trelvik::BlockFileError::None) return;

    const trelvik::BlockFileResult again = trelvik::ParseBlockFile(trelvik::FormatBlockFile(loaded.file));
    // Control characters in the texts are written as '?', so only the block
    // and a text free of them must come back unchanged.
    bool plain = true;
    for (const char c : loaded.file.port) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) plain = false;
    }
    if (again.error != trelvik::BlockFileError::None || again.file.block != loaded.file.block ||
        (plain && again.file.port != loaded.file.port)) {
        std::fprintf(stderr, "a loaded block file does not survive being written again\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check(text);
    Check(Sealed(text));
    return 0;
}
