#pragma once
// An installed VISA library, loaded at run time and never needed to build or
// to start: Linux's libvisa.so, Windows' visa64.dll, or the library that
// TRELVIK_VISA_LIBRARY names. The few entry points of the published VISA C
// API the tool uses are declared here with the API's numeric constants; the
// platform's loader (linux/VisaLoader.cpp, windows/VisaLoader.cpp) finds the
// library and its functions.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instruments/Discovery.h"
#include "instruments/Transport.h"

namespace trelvik::instruments {

namespace visa {

// The API's types: 32-bit handles and statuses; an attribute's value is as
// wide as a pointer on a 64-bit system (passed in a register either way).
using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViUInt32 = std::uint32_t;
using ViAttr = std::uint32_t;
using ViAttrState = std::uint64_t;

inline constexpr ViStatus kSuccess = 0;
inline constexpr ViStatus kSuccessTermChar = 0x3FFF0005;
inline constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;
inline constexpr ViStatus Error(std::uint32_t code) { return static_cast<ViStatus>(code); }
inline constexpr ViStatus kErrorSystem = Error(0xBFFF0000u);
inline constexpr ViStatus kErrorInvalidObject = Error(0xBFFF000Eu);
inline constexpr ViStatus kErrorResourceLocked = Error(0xBFFF000Fu);
inline constexpr ViStatus kErrorInvalidExpression = Error(0xBFFF0010u);
inline constexpr ViStatus kErrorResourceNotFound = Error(0xBFFF0011u);
inline constexpr ViStatus kErrorInvalidResourceName = Error(0xBFFF0012u);
inline constexpr ViStatus kErrorTimeout = Error(0xBFFF0015u);
inline constexpr ViStatus kErrorAttributeUnsupported = Error(0xBFFF001Du);
inline constexpr ViStatus kErrorIo = Error(0xBFFF003Eu);
inline constexpr ViStatus kErrorResourceBusy = Error(0xBFFF0072u);
inline constexpr ViStatus kErrorConnectionLost = Error(0xBFFF00A6u);

inline constexpr ViAttr kAttrSendEndEnabled = 0x3FFF0016;
inline constexpr ViAttr kAttrTermChar = 0x3FFF0018;
inline constexpr ViAttr kAttrTimeout = 0x3FFF001A;
inline constexpr ViAttr kAttrTermCharEnabled = 0x3FFF0038;
inline constexpr std::uint32_t kNoLock = 0;
// A description or a found resource fills at most this many bytes.
inline constexpr std::size_t kBufferLength = 256;

// The entry points, each the published C API's signature.
struct Api {
    ViStatus (*openDefaultRM)(ViSession* session) = nullptr;
    ViStatus (*open)(ViSession session, const char* name, std::uint32_t mode, ViUInt32 timeout,
                     ViSession* opened) = nullptr;
    ViStatus (*close)(ViSession object) = nullptr;
    ViStatus (*write)(ViSession session, const unsigned char* buffer, ViUInt32 count, ViUInt32* written) = nullptr;
    ViStatus (*read)(ViSession session, unsigned char* buffer, ViUInt32 count, ViUInt32* got) = nullptr;
    ViStatus (*setAttribute)(ViSession object, ViAttr attribute, ViAttrState value) = nullptr;
    ViStatus (*findRsrc)(ViSession session, const char* expression, ViSession* list, ViUInt32* count,
                         char* description) = nullptr;
    ViStatus (*findNext)(ViSession list, char* description) = nullptr;
    ViStatus (*statusDesc)(ViSession object, ViStatus status, char* description) = nullptr;
    ViStatus (*clear)(ViSession session) = nullptr;
};

}  // namespace visa

// A VISA library loaded, with its default resource manager open. Kept for
// the life of the program once loaded (a library's threads may outlive a
// session).
class VisaLibrary {
public:
    // Loads the library at `path` (a file, or a name the system's loader
    // searches for); null with `error` set when it cannot be loaded, lacks an
    // entry point, or opens no resource manager.
    static std::shared_ptr<VisaLibrary> Load(const std::string& path, std::string& error);

    const visa::Api& Api() const { return api_; }
    visa::ViSession ResourceManager() const { return manager_; }
    // The file it was loaded from, as the system reports it.
    const std::string& Path() const { return path_; }
    // The library's words for a status (its own code when it has none).
    std::string Describe(visa::ViStatus status, visa::ViSession object = 0) const;

    VisaLibrary(visa::Api api, visa::ViSession manager, std::string path)
        : api_(api), manager_(manager), path_(std::move(path))
    {
    }

private:
    visa::Api api_;
    visa::ViSession manager_ = 0;
    std::string path_;
};

// The VISA this program uses: the library TRELVIK_VISA_LIBRARY names, else
// the platform's usual names, loaded once at the first call; null when none
// is installed. `HostVisaNote` says which was loaded, or what was looked for.
std::shared_ptr<VisaLibrary> HostVisa();
std::string HostVisaNote();

// A link through the VISA to a resource it opens (the name as VISA writes
// it), its time-outs and errors turned into the transports' results.
OpenResult OpenVisaTransport(const std::shared_ptr<VisaLibrary>& library, const std::string& name,
                             std::chrono::milliseconds timeout);

// What the VISA's viFindRsrc finds, each resource with the library named.
Discovery FindVisaResources(const std::shared_ptr<VisaLibrary>& library);
// The same through the host's VISA, or a note that none is installed.
Discovery FindVisaResources();

// The platform's loader (linux/VisaLoader.cpp, windows/VisaLoader.cpp).
namespace visa_platform {
// The names tried in turn when no library is named.
std::vector<std::string> DefaultLibraryNames();
// What to install, for a refusal: the platform's words.
std::string InstallAdvice();
// Opens the module and resolves the entry points; false with `error` set.
bool LoadModule(const std::string& path, visa::Api& api, std::string& loadedFrom, std::string& error);
}  // namespace visa_platform

}  // namespace trelvik::instruments
