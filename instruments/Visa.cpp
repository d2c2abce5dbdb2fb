/*
 * Reaches instruments through a VISA library loaded at run time and called through a table of
 * functions. HostVisa loads the host's library once and keeps it; OpenVisaTransport opens a
 * session on it and wraps that in a VisaTransport, while FindVisaResources lists what the library
 * can see. Transports share ownership of the library, so it outlives their sessions. Waits for an
 * instrument are cut into short slices, between which deadline and cancel are checked. Throughout,
 * a negative status is an error, and zero or a positive one is success.
 */
#include "instruments/Visa.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "instruments/ReplyAssembler.h"

namespace trelvik::instruments {
namespace {

using namespace visa;

// A VISA time-out in whole milliseconds, at least 1 (0 would mean "do not
// wait" to some libraries and "wait for ever" to none, but 1 is never either).
ViAttrState TimeoutUntil(Clock::time_point end)
{
    // The cast drops fractions, so 0.4 ms left and a deadline already past both end up as 1.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<ViAttrState>(std::max<long long>(1, left));
}

std::string Hex(ViStatus status)
{
    static const char digits[] = "0123456789ABCDEF";
    // Unsigned, so the shifts bring in zeros: -1073807339 becomes "0xBFFF0015", filled in from the
    // last digit to the first.
    auto value = static_cast<std::uint32_t>(status);
    std::string text = "0x00000000";
    for (int at = 9; at >= 2; --at, value >>= 4) text[static_cast<std::size_t>(at)] = digits[value & 0xF];
    return text;
}

// Owns one open session and closes it on destruction. Copying is ruled out because two copies
// would close the same session.
class VisaTransport : public Transport {
public:
    VisaTransport(std::shared_ptr<VisaLibrary> library, ViSession session)
        : library_(std::move(library)), session_(session)
    {
    }
    ~VisaTransport() override { library_->Api().close(session_); }
    VisaTransport(const VisaTransport&) = delete;
    VisaTransport& operator=(const VisaTransport&) = delete;

    WriteResult Write(std::string_view message, Clock::time_point deadline) override
    {
        if (Cancelled()) return {false, kCancelledWords};
        std::string line(message);
        line += '\n';
        std::size_t done = 0;
        // A write may be taken in parts: if 5 of 12 bytes go out before a slice ends, the next
        // turn offers the other 7. A slice's time-out is no failure; the overall deadline decides.
        while (done < line.size()) {
            if (Cancelled()) return {false, kCancelledWords};
            if (Clock::now() >= deadline) return {false, "the instrument takes no more input (write timed out)"};
            library_->Api().setAttribute(session_, kAttrTimeout, TimeoutUntil(SliceEnd(deadline)));
            ViUInt32 written = 0;
            const auto* bytes = reinterpret_cast<const unsigned char*>(line.data()) + done;
            const ViStatus status =
                library_->Api().write(session_, bytes, static_cast<ViUInt32>(line.size() - done), &written);
            // Held to what was offered, so a wrong count from the library cannot push `done` past
            // the end.
            done += std::min<std::size_t>(written, line.size() - done);
            if (status == kErrorTimeout) continue;
            if (status < 0) return {false, library_->Describe(status, session_)};
            // Success without progress would otherwise spin here until the deadline.
            if (written == 0 && done < line.size()) return {false, "the VISA library took none of the message"};
        }
        return {true, {}};
    }

    ReadResult Read(Clock::time_point deadline) override
    {
        for (;;) {
            // Looked at before the deadline, so a reply completed by the last slice still counts
            // even if time ran out meanwhile.
            if (auto message = pending_.Take()) return *message;
            if (Cancelled()) return CancelledRead(pending_.Unfinished(ReadStatus::LinkLost).text);
            if (Clock::now() >= deadline) return pending_.Unfinished(ReadStatus::TimedOut);
            // A slice at a time, so that a cancel is seen between two.
            library_->Api().setAttribute(session_, kAttrTimeout, TimeoutUntil(SliceEnd(deadline)));
            unsigned char buffer[4096];
            ViUInt32 got = 0;
            const ViStatus status = library_->Api().read(session_, buffer, sizeof buffer, &got);
            // Clamped before use, so a count larger than the buffer never makes Append read past
            // it.
            got = std::min<ViUInt32>(got, sizeof buffer);
            // Kept before the status is judged, because a time-out can come with half a reply,
            // which the next slice then continues.
            pending_.Append(reinterpret_cast<const char*>(buffer), got);
            if (status == kErrorTimeout) continue;
            if (status < 0) {
                return pending_.Unfinished(ReadStatus::LinkLost, library_->Describe(status, session_));
            }
            // The END of a message (USB, GPIB) ends the reply whatever its last byte.
            if (status == kSuccess && !pending_.HasTerminator()) pending_.Append("\n", 1);
        }
    }

    void Clear() override
    {
        pending_.Clear();
        // The time-out stays as last set, perhaps a few milliseconds from a slice, so the clear
        // gets a second of its own.
        library_->Api().setAttribute(session_, kAttrTimeout, 1000);
        library_->Api().clear(session_);
    }

    // Ends at the first read that fails or brings nothing; a time-out is the usual way out. The 64
    // reads of 4096 bytes cap it at 262144 bytes, so an instrument that streams cannot hold the
    // caller here.
    void DiscardInput() override
    {
        pending_.Clear();
        // What the library holds for us is read off with the shortest wait.
        for (int reads = 0; reads < 64; ++reads) {
            library_->Api().setAttribute(session_, kAttrTimeout, 1);
            unsigned char buffer[4096];
            ViUInt32 got = 0;
            const ViStatus status = library_->Api().read(session_, buffer, sizeof buffer, &got);
            if (status < 0 || got == 0) return;
        }
    }

private:
    // Shared so that the library is still there when the destructor closes the session through it.
    std::shared_ptr<VisaLibrary> library_;
    ViSession session_;
    // Bytes received but not yet handed out; they carry over from one Read to the next until Clear
    // or DiscardInput drops them.
    ReplyAssembler pending_;
};

// Written inside the call_once alone, so the library and note can be read without a lock
// afterwards. A null library with a note is the lasting result of a failed search.
struct HostState {
    std::once_flag once;
    std::shared_ptr<VisaLibrary> library;
    std::string note;
};

HostState& Host()
{
    static HostState state;
    return state;
}

void LoadHost(HostState& state)
{
    const char* named = std::getenv("TRELVIK_VISA_LIBRARY");
    // A library named by the user is the sole candidate: if it does not load, the defaults are not
    // tried and the note says why. An empty variable counts as unset.
    if (named && *named) {
        std::string error;
        state.library = VisaLibrary::Load(named, error);
        state.note = state.library ? "VISA library " + state.library->Path() + " (TRELVIK_VISA_LIBRARY)"
                                   : "no VISA: TRELVIK_VISA_LIBRARY names " + std::string(named) + ", " + error;
        return;
    }
    std::string tried;
    // The first name that loads wins, so the order of the list is the order of preference. The
    // reasons for single failures are dropped; the note lists just the names.
    for (const std::string& name : visa_platform::DefaultLibraryNames()) {
        std::string error;
        state.library = VisaLibrary::Load(name, error);
        if (state.library) {
            state.note = "VISA library " + state.library->Path();
            return;
        }
        tried += (tried.empty() ? "" : ", ") + name;
    }
    state.note = "no VISA library is installed (looked for " + tried + "); " + visa_platform::InstallAdvice();
}

}  // namespace

// Loads the module, then opens its resource manager, the parent of later sessions and searches.
// Null means failure, with the reason in `error`.
std::shared_ptr<VisaLibrary> VisaLibrary::Load(const std::string& path, std::string& error)
{
    visa::Api api;
    std::string loadedFrom;
    if (!visa_platform::LoadModule(path, api, loadedFrom, error)) return nullptr;
    ViSession manager = 0;
    const ViStatus status = api.openDefaultRM(&manager);
    if (status < 0) {
        // The bare number is used because no VisaLibrary exists yet whose Describe could put words
        // to it.
        error = "its resource manager would not open (VISA status " + Hex(status) + ")";
        return nullptr;
    }
    return std::make_shared<VisaLibrary>(api, manager, loadedFrom);
}

std::string VisaLibrary::Describe(ViStatus status, ViSession object) const
{
    char words[kBufferLength + 1] = {};
    // Without an object the resource manager is asked. A failed or empty description falls through
    // to the bare number, so the caller always gets some text.
    if (api_.statusDesc(object ? object : manager_, status, words) >= 0) {
        // Ends the text even if the library filled the whole buffer.
        words[kBufferLength] = '\0';
        std::string text(words);
        if (!text.empty()) return text + " (VISA " + Hex(status) + ")";
    }
    return "VISA status " + Hex(status);
}

std::shared_ptr<VisaLibrary> HostVisa()
{
    HostState& state = Host();
    // Threads that come during the first load wait for it. A failed search is remembered too, so a
    // library installed later is not seen until the program restarts.
    std::call_once(state.once, [&] { LoadHost(state); });
    return state.library;
}

std::string HostVisaNote()
{
    // The note is empty until the load has run, so that comes first.
    HostVisa();
    return Host().note;
}

// `library` must not be null, which HostVisa's result can be. On failure the transport stays null
// and `error` names library, resource and reason.
OpenResult OpenVisaTransport(const std::shared_ptr<VisaLibrary>& library, const std::string& name,
                             std::chrono::milliseconds timeout)
{
    OpenResult result;
    ViSession session = 0;
    // A zero or negative time-out becomes 1 ms, and ten minutes is the most.
    const auto openTimeout = static_cast<ViUInt32>(std::clamp<long long>(timeout.count(), 1, 600000));
    const ViStatus status = library->Api().open(library->ResourceManager(), name.c_str(), kNoLock, openTimeout, &session);
    if (status < 0) {
        result.error = "the VISA library (" + library->Path() + ") cannot open " + name + ": " + library->Describe(status);
        return result;
    }
    // Replies end in a line feed on every link; the library stops a read there.
    library->Api().setAttribute(session, kAttrTermChar, '\n');
    // The character set above has no effect on reads until it is enabled.
    library->Api().setAttribute(session, kAttrTermCharEnabled, 1);
    // Marks the last byte of each write with END, which GPIB and USB instruments take as the end
    // of a message.
    library->Api().setAttribute(session, kAttrSendEndEnabled, 1);
    // From here the transport owns the session and closes it.
    result.transport = std::make_unique<VisaTransport>(library, session);
    return result;
}

Discovery FindVisaResources(const std::shared_ptr<VisaLibrary>& library)
{
    Discovery discovery;
    char description[kBufferLength + 1] = {};
    ViSession list = 0;
    ViUInt32 count = 0;
    const visa::Api& api = library->Api();
    // "?*" matches any resource name. The first match comes back at once in `description`, so with
    // a count of 3 findNext is called twice.
    const ViStatus status = api.findRsrc(library->ResourceManager(), "?*", &list, &count, description);
    // Finding nothing is a normal result: an empty list without a note.
    if (status == kErrorResourceNotFound) return discovery;
    if (status < 0) {
        discovery.note = "the VISA library's search failed: " + library->Describe(status);
        return discovery;
    }
    // A library that claims more than it could have found is held to a bound.
    count = std::min<ViUInt32>(count, 1000);
    for (ViUInt32 at = 0; at < count; ++at) {
        if (at > 0) {
            // Emptied so that a call which succeeds but writes nothing does not list the previous
            // name again.
            description[0] = '\0';
            if (api.findNext(list, description) < 0) break;
        }
        description[kBufferLength] = '\0';
        if (description[0] != '\0') discovery.found.push_back({description, "through " + library->Path(), false});
    }
    // Reached after a break as well, so the search handle is released once for each successful
    // search.
    api.close(list);
    return discovery;
}

// Searches with the host's library. Without one, `available` is false and the note says why, which
// tells "no VISA" apart from "no instruments".
Discovery FindVisaResources()
{
    const std::shared_ptr<VisaLibrary> library = HostVisa();
    if (!library) {
        Discovery discovery;
        discovery.available = false;
        discovery.note = HostVisaNote();
        return discovery;
    }
    return FindVisaResources(library);
}

}  // namespace trelvik::instruments
