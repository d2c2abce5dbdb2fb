#pragma once
// The text file that keeps one tuning block: a backup made after every read,
// or a copy the user saved. Small, readable, and checked on load:
//
//   trelvik-block 1
//   time 2026-12-17T05:12:33.123+0000
//   port /dev/ttyUSB0
//   version 2.0
//   block 00 1c 2a ... (28 bytes, two hex digits each, one blank between)
//   crc32 5f0c2e71
//
// The crc32 line comes last and holds the CRC-32 (the one of zip and PNG) of
// every byte before it, so a file that was cut short or edited by hand is
// refused instead of being written into a radio. Lines end with LF; a CR before
// the LF is accepted, so a file that went through a Windows editor still loads.
// The other lines may come in any order; a key the loader does not know is
// kept out of the block and otherwise ignored, for later versions of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/ParameterImage.h"

namespace trelvik {

using TuningBlock = std::array<std::uint8_t, ParameterImage::kBlockSize>;

struct BlockFile {
    TuningBlock block{};
    std::string time;     // when the block was read or saved, ISO 8601
    std::string port;     // the port it was read from ("" when unknown)
    std::string version;  // the tool's version that wrote the file
};

// Files larger than this are refused unread: a block file is a few hundred bytes.
inline constexpr std::size_t kMaxBlockFileSize = 4096;

enum class BlockFileError {
    None,
    TooLarge,         // larger than kMaxBlockFileSize
    NotABlockFile,    // the first line is not "trelvik-block 1"
    Malformed,        // a line that is not "key value", a key twice, a required key missing, no crc32 line last
    BadChecksum,      // the crc32 line does not match the content
    WrongLength,      // the block line holds another number of bytes than 28
    BadHexByte,       // the block line holds something that is not a two-digit hex byte
};

struct BlockFileResult {
    BlockFileError error = BlockFileError::None;
    std::size_t line = 0;       // 1-based line of the fault, 0 when it is the file as a whole
    std::size_t byteCount = 0;  // for WrongLength: how many bytes the block line holds
    BlockFile file;
};

// Writes the file's text. Control characters in the free texts (time, port,
// version) become '?', so a value can never start a line of its own.
std::string FormatBlockFile(const BlockFile& file);

// Reads a file's text. The block is only valid when error is None.
BlockFileResult ParseBlockFile(std::string_view text);

// Why a file was refused, in a sentence for the user: "it holds 27 bytes,
// not 28", "its checksum does not match its content (line 6)", ...
std::string DescribeBlockFileError(const BlockFileResult& result);

// CRC-32 (reflected, polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// The block as 28 two-digit lower-case hex bytes with one blank between.
std::string BlockToHex(const TuningBlock& block);

}  // namespace trelvik
