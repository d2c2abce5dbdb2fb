#pragma once
// The fixed facts of the radio's line, shared by every platform's port.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trelvik {

// 76800 baud, 8 data bits, no parity, 1 stop bit, no flow control.
inline constexpr unsigned kLineSpeed = 76800;
inline constexpr unsigned kDataBits = 8;
inline constexpr char kParity = 'N';
inline constexpr unsigned kStopBits = 1;

// The radio's USB serial bridge, and the instance names (its USB serial
// number) looked for, in this order.
inline constexpr std::uint16_t kRadioVendorId = 0x10c4;
inline constexpr std::uint16_t kRadioProductId = 0xea60;
inline constexpr std::array<std::string_view, 2> kRadioInstanceNames = {"0006", "0001"};

// A frame handed over is cut to the write buffer; a read takes at most a
// chunk; a write that cannot finish within its time-out ends silently.
inline constexpr std::size_t kWriteBufferSize = 256;
inline constexpr std::size_t kReadChunk = 128;
inline constexpr std::chrono::milliseconds kWriteTotalTimeout{100};

// A read of a port that times its reads (Windows) ends once the line has
// been quiet this long after a byte, or after the whole read's time-out:
// the constant plus so much a byte asked for.
inline constexpr std::chrono::milliseconds kReadIntervalTimeout{100};
inline constexpr std::chrono::milliseconds kReadTotalTimeoutPerByte{2};
inline constexpr std::chrono::milliseconds kReadTotalTimeoutConstant{100};

}  // namespace trelvik
