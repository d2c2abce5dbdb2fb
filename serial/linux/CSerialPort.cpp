// The Linux port: a tty opened non-blocking and taken exclusively, raw 8N1
// through termios with the speed set by the custom-speed ioctl (76800 has no
// Bnnn constant), and a monitor thread that waits with epoll on a wake-up
// eventfd and the line.
//
// The monitor thread is made by the first StartMonitor and lives as long as
// the port; each opening is added to its epoll set and removed at the close,
// which needs no wake-up of the thread. A frame
// is purged and written on the sender's own thread, under the lock that the
// monitor's reads take too. Both spare a job thread wake-ups: making and
// joining a thread per opening, and handing each frame over, cost a tenth of
// a short command's line time on a virtual machine. A failed write is still
// reported from the monitor thread, which is where the error box may wait
// for the user.
//
// While a job waits for a reply, its own thread may take the line from the
// monitor (ReadWhileWaiting): the line leaves the epoll set, the job's thread
// polls it with a wake-up eventfd of its own and hands what it reads to the
// owner itself. That spares the hand-over from the monitor to the job, one
// wake-up per command. Anything but plain bytes (a hang-up, a read error, a
// failed write) gives the line back, and the monitor reports it as before.

#include "serial/CSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "serial/LineSettings.h"
#include "serial/linux/DeviceLock.h"
#include "serial/linux/ExclusiveLock.h"
#include "serial/linux/FindRadioPort.h"
#include "serial/linux/LineSpeed.h"
#include "serial/linux/PlatformHooks.h"

namespace trelvik {

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

class SystemOpener final : public PortOpener {
public:
    int OpenDevice(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
};

std::string SystemText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// An eventfd stands in for a manual-reset event: it stays readable until Reset.
void Signal(int eventFd)
{
    const std::uint64_t one = 1;
    ssize_t written = 0;
    do {
        written = ::write(eventFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void Reset(int eventFd)
{
    std::uint64_t value = 0;
    ssize_t count = 0;
    do {
        count = ::read(eventFd, &value, sizeof value);
    } while (count < 0 && errno == EINTR);
}

void Purge(int fd)
{
    ::tcflush(fd, TCIOFLUSH);
}

void CloseDevice(int fd)
{
    ClearExclusiveMode(fd);
    ::close(fd);
}

OpenFailure::NodeKind KindOfNode(mode_t mode)
{
    using Kind = OpenFailure::NodeKind;
    if (S_ISREG(mode)) return Kind::RegularFile;
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISFIFO(mode)) return Kind::Fifo;
    if (S_ISSOCK(mode)) return Kind::Socket;
    if (S_ISBLK(mode)) return Kind::BlockDevice;
    return Kind::OtherDevice;
}

OpenFailure::Reason ReasonForOpenError(int error, bool fixedPath)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return OpenFailure::Reason::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenFailure::Reason::Busy;
    case ENOENT:
    case ENOTDIR:
        // A node the user named that is not there is no radio at all; a node
        // that sysfs announced but /dev does not have is a port that is missing.
        return fixedPath ? OpenFailure::Reason::NotFound : OpenFailure::Reason::FoundNoTty;
    default:
        return OpenFailure::Reason::FoundNoTty;
    }
}

// The port number of a node given by path: the tty's own number, so a stable
// symlink such as /dev/serial/by-id/... is resolved first.
int PortNumberOfPath(const std::string& path)
{
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        const int number = TtyNumberOf(resolved);
        std::free(resolved);
        if (number >= 0) {
            return number;
        }
    }
    return TtyNumberOf(path);
}

}  // namespace

// The monitor hands epoll's flags to code written for poll's.
static_assert(EPOLLIN == POLLIN && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

struct CSerialPort::Impl {
    explicit Impl(Options opts)
        : options(std::move(opts)),
          hooks(options.platform ? *options.platform : PlatformHooks{}),
          lockDirs(!options.lockRadio ? LockDirs{} : hooks.locks ? *hooks.locks : SystemLockDirs())
    {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        waitingWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeUp;
        if (wakeFd < 0 || epollFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
            eventError = errno;
        }
    }

    ~Impl()
    {
        Close();
        {
            std::lock_guard lock(watchLock);
            quitting = true;
        }
        if (monitorThread.joinable()) {
            Signal(wakeFd);
            monitorThread.join();
        }
        if (epollFd >= 0) {
            ::close(epollFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        if (waitingWakeFd >= 0) {
            ::close(waitingWakeFd);
        }
    }

    PortOpener& Opener() { return hooks.opener != nullptr ? *hooks.opener : systemOpener; }

    bool Open(SerialOwner* newOwner);
    bool StartMonitor();
    void RequestWrite(const std::uint8_t* bytes, std::size_t count);
    void Close();
    bool ReadWhileWaiting(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    bool EndWatch();
    bool LineReportedDead();
    void Prepare(SerialOwner* newOwner, const std::string& path, int number);
    bool CheckNamedPath(const std::string& path);
    bool Claim(const std::string& path, std::unique_ptr<DeviceLock>& claimed);
    bool OpenClaimed(const std::string& path, bool fixedPath);
    bool OpenDevice(const std::string& path, bool fixedPath);
    bool Configure();
    int NamedPortNumber();
    void SetFailure(OpenFailure::Reason reason, std::string path, std::string detail);

    void MonitorThread();
    bool BeginDelivery(std::uint64_t opening, bool read);
    void EndDelivery();
    void ReadEnded();
    void MarkLineDead(std::uint64_t opening);
    int SendBuffer(const std::uint8_t* frame, std::size_t length);
    bool DrainInput(int fd, std::uint64_t opening, short events, const std::stop_token& stop);
    // Whom the bytes read go to, as the opening was made.
    struct Recipient {
        SerialOwner* owner = nullptr;
        int portNumber = -1;
    };
    Recipient CurrentRecipient();
    // One read of at most kReadChunk bytes, handed to `to` in one call when
    // something came. Returns what read returned; `error` is its errno.
    ssize_t ReadAndDeliver(int fd, const Recipient& to, const std::stop_token& stop, int& error);
    void ReportError(PortFailure::Operation operation, int error, const std::stop_token& stop);

    const Options options;
    const PlatformHooks hooks;
    const LockDirs lockDirs;  // empty: no lock beyond each opening's own
    SystemOpener systemOpener;
    std::atomic<ErrorReporter*> reporter{nullptr};

    // Held by Open, StartMonitor and Close for their whole run, so one of them
    // never sees an opening half handed over or half taken back by another.
    std::mutex lifecycleLock;
    std::jthread monitorThread;  // from the first StartMonitor on

    // Guards the descriptor and what describes it.
    mutable std::mutex portLock;
    int portFd = -1;
    SerialOwner* owner = nullptr;
    int portNumber = -1;
    std::string devicePath;
    bool namedPath = false;
    OpenFailure lastFailure;
    // The named path's port number, resolved again only when the node opened
    // is another device (a stable symlink moved to a new tty).
    dev_t numberedDevice = 0;
    int numberedPort = -1;

    // The window's lock on its radio, from the first successful opening on.
    // Open's thread only (under lifecycleLock); the note under portLock.
    std::unique_ptr<DeviceLock> deviceLock;
    std::string pendingLockNote;
    std::string lastLockNote;
    std::atomic<bool> staleKeyed{false};  // the claim taken over was left keyed

    // The monitor thread's wait: the wake-up eventfd (raised for a failed
    // write and for the end) under kWakeUp, the monitored line under its
    // opening number.
    static constexpr std::uint64_t kWakeUp = 0;
    int wakeFd = -1;
    int epollFd = -1;
    // Wakes a job's thread that reads while it waits (ReadWhileWaiting).
    int waitingWakeFd = -1;
    int eventError = 0;

    // The errno of a write that failed, until the monitor thread takes it.
    std::atomic<int> writeFailure{0};

    // What the monitor thread watches, under watchLock, which also covers the
    // line's place in the epoll set. Every hand-over and every take-back makes
    // a new `opening` number (never kWakeUp), so the thread never reads or
    // delivers for an opening that has ended, even when its descriptor's
    // number has been given to the next one.
    std::mutex watchLock;
    std::condition_variable deliveryDone;
    int watchedFd = -1;            // the monitored opening's descriptor; -1: none
    std::uint64_t opening = 0;
    std::stop_source openingStop;  // abandons a delivery or report of an ending opening
    bool lineDead = false;         // the line was reported gone in this opening
    bool delivering = false;       // inside a delivery or report for `opening`
    bool monitorReading = false;   // ...and that delivery is of bytes read
    bool callerReading = false;    // a job's thread has the line (ReadWhileWaiting)
    bool quitting = false;
};

void CSerialPort::Impl::SetFailure(OpenFailure::Reason reason, std::string path, std::string detail)
{
    std::lock_guard lock(portLock);
    lastFailure = {};
    lastFailure.reason = reason;
    lastFailure.devicePath = std::move(path);
    lastFailure.detail = std::move(detail);
    lastFailure.namedPath = namedPath;
}

// Takes the monitored opening back from the monitor thread. A delivery or
// error report in progress is abandoned through the opening's stop token and
// waited for (unless this is the monitor thread itself, inside one): once
// this returns, nothing more of the opening reaches the owner. False when no
// opening was monitored.
bool CSerialPort::Impl::EndWatch()
{
    {
        std::unique_lock lock(watchLock);
        if (watchedFd < 0 && !delivering && !callerReading) {
            return false;
        }
        if (watchedFd >= 0 && !lineDead && !callerReading) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, watchedFd, nullptr);
        }
        watchedFd = -1;
        ++opening;
        openingStop.request_stop();
        if (callerReading) {
            Signal(waitingWakeFd);
        }
        if (monitorThread.get_id() != std::this_thread::get_id()) {
            deliveryDone.wait(lock, [this] { return !delivering && !callerReading; });
        }
    }
    return true;
}

bool CSerialPort::Impl::LineReportedDead()
{
    std::lock_guard lock(watchLock);
    return lineDead;
}

void CSerialPort::Impl::Prepare(SerialOwner* newOwner, const std::string& path, int number)
{
    EndWatch();
    writeFailure.store(0);
    std::lock_guard lock(portLock);
    owner = newOwner;
    portNumber = number;
    devicePath = path;
    if (portFd >= 0) {
        CloseDevice(portFd);
        portFd = -1;
    }
}

// A path the user named must be there and be a character device; anything
// else (a file, a directory, a FIFO) is not opened at all.
bool CSerialPort::Impl::CheckNamedPath(const std::string& path)
{
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) {
            SetFailure(OpenFailure::Reason::NotFound, path, SystemText(error));
        } else {
            SetFailure(ReasonForOpenError(error, true), path, SystemText(error));
        }
        return false;
    }
    if (!S_ISCHR(node.st_mode)) {
        SetFailure(OpenFailure::Reason::NotSerialPort, path, {});
        std::lock_guard lock(portLock);
        lastFailure.nodeKind = KindOfNode(node.st_mode);
        return false;
    }
    return true;
}

// Locks the radio at `path` for this window before its node is opened, so a
// radio another window holds is not touched at all (opening a port may
// change its modem lines). An attempt on the device already locked shares
// that lock.
bool CSerialPort::Impl::Claim(const std::string& path, std::unique_ptr<DeviceLock>& claimed)
{
    LockAttempt attempt = TakeDeviceLock(path, lockDirs);
    if (attempt.outcome == LockAttempt::Outcome::InUse) {
        SetFailure(OpenFailure::Reason::InUse, path, attempt.note);
        std::lock_guard lock(portLock);
        lastFailure.holderPid = static_cast<int>(attempt.holder);
        lastFailure.holderName = attempt.holderName;
        lastFailure.holderIsTrelvik = attempt.holderIsTrelvik;
        lastFailure.lockFile = attempt.lockFile;
        return false;
    }
    if (!attempt.note.empty()) {
        std::lock_guard lock(portLock);
        if (attempt.note != lastLockNote) {
            lastLockNote = attempt.note;
            pendingLockNote = attempt.note;
        }
    }
    if (attempt.staleKeyed) staleKeyed = true;
    claimed = std::move(attempt.lock);
    return true;
}

// Claim, open and configure; on success the window's lock moves to this
// device, on failure the lock it held stays as it was.
bool CSerialPort::Impl::OpenClaimed(const std::string& path, bool fixedPath)
{
    std::unique_ptr<DeviceLock> claimed;
    if (!Claim(path, claimed)) return false;
    if (!OpenDevice(path, fixedPath) || !Configure()) return false;
    deviceLock = std::move(claimed);
    return true;
}

// Opens the node and takes it for this opening alone (ExclusiveLock.h): the
// exclusive mode is set in Configure and cleared again before the close.
bool CSerialPort::Impl::OpenDevice(const std::string& path, bool fixedPath)
{
    const int fd = Opener().OpenDevice(path, kOpenFlags);
    if (fd < 0) {
        const int error = errno;
        SetFailure(ReasonForOpenError(error, fixedPath), path, SystemText(error));
        return false;
    }
    if (!LockForThisProgram(fd)) {
        const int error = errno;
        ::close(fd);
        SetFailure(ReasonForOpenError(error, fixedPath), path, SystemText(error));
        return false;
    }
    std::lock_guard lock(portLock);
    portFd = fd;
    return true;
}

// Raw 8N1 at 76800 without flow control. On failure the descriptor stays
// open; the next Open or Close closes it.
bool CSerialPort::Impl::Configure()
{
    std::unique_lock lock(portLock);
    const int fd = portFd;
    const std::string path = devicePath;
    auto fail = [&] {
        const int error = errno;
        lock.unlock();
        SetFailure(OpenFailure::Reason::ConfigFailed, path, SystemText(error));
        return false;
    };
    if (!SetExclusiveMode(fd)) {
        if (errno == ENOTTY) {
            lock.unlock();
            SetFailure(OpenFailure::Reason::NotSerialPort, path, {});
            std::lock_guard relock(portLock);
            lastFailure.nodeKind = OpenFailure::NodeKind::OtherDevice;
            return false;
        }
        return fail();
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return fail();
    }
    // De-assert RTS before the new settings apply. A pseudo-terminal has no
    // modem lines and refuses the request; that is no reason to give up.
    int rts = TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &rts) != 0 && errno != ENOTTY && errno != EINVAL) {
        return fail();
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 with O_NONBLOCK: an empty queue reads as EAGAIN, and 0 bytes
    // means the line was hung up. With VMIN 0 the tty would return 0 for an
    // empty queue too, and every drained read would look like an unplug.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VSTART] = 0;
    settings.c_cc[VSTOP] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return fail();
    }
    if (!SetCustomLineSpeed(fd, kLineSpeed)) {
        return fail();
    }
    Purge(fd);
    lastFailure = {};
    return true;
}

// The number of the tty the named path opened, under portLock.
int CSerialPort::Impl::NamedPortNumber()
{
    struct stat node {};
    if (::fstat(portFd, &node) != 0) {
        return PortNumberOfPath(options.fixedPath);
    }
    if (numberedPort < 0 || node.st_rdev != numberedDevice) {
        numberedDevice = node.st_rdev;
        numberedPort = PortNumberOfPath(options.fixedPath);
    }
    return numberedPort;
}

bool CSerialPort::Impl::Open(SerialOwner* newOwner)
{
    std::lock_guard lifecycle(lifecycleLock);
    if (eventError != 0) {
        SetFailure(OpenFailure::Reason::ConfigFailed, {}, SystemText(eventError));
        return false;
    }
    namedPath = !options.fixedPath.empty();
    if (namedPath) {
        Prepare(newOwner, options.fixedPath, -1);
        if (!CheckNamedPath(options.fixedPath) || !OpenClaimed(options.fixedPath, true)) {
            return false;
        }
        std::lock_guard lock(portLock);
        portNumber = NamedPortNumber();
        return true;
    }

    const DiscoveryRoots roots{hooks.sysfsRoot, hooks.devRoot};
    const RadioSearchEnd end = SearchRadioPort(
        [&roots](std::string_view instance) { return FindRadioPort(instance, roots); },
        [this, newOwner](const PortLookup& lookup) {
            Prepare(newOwner, lookup.devicePath, lookup.portNumber);
            OpenAttempt attempt;
            if (lookup.outcome != PortLookup::Outcome::Found) return attempt;
            if (OpenClaimed(lookup.devicePath, false)) {
                attempt.outcome = OpenAttempt::Outcome::Opened;
                return attempt;
            }
            std::lock_guard lock(portLock);
            // Opened, but the line could not be set up: the port stays open
            // until the next Open or Close.
            const bool setUpFailed = lastFailure.reason == OpenFailure::Reason::ConfigFailed ||
                                     lastFailure.reason == OpenFailure::Reason::NotSerialPort;
            attempt.outcome = setUpFailed ? OpenAttempt::Outcome::SetUpFailed : OpenAttempt::Outcome::NotOpened;
            attempt.failure = lastFailure;
            return attempt;
        });
    if (end.failure) {
        std::lock_guard lock(portLock);
        lastFailure = *end.failure;
    }
    return end.opened;
}

bool CSerialPort::Impl::StartMonitor()
{
    std::lock_guard lifecycle(lifecycleLock);
    int fd = -1;
    {
        std::lock_guard lock(portLock);
        fd = portFd;
    }
    {
        std::lock_guard lock(watchLock);
        if (fd < 0 || watchedFd >= 0) {
            return false;
        }
    }
    if (!monitorThread.joinable()) {
        try {
            monitorThread = std::jthread([this] { MonitorThread(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    // The purge is done here, not on the monitor thread: every byte that
    // arrives once StartMonitor returns is delivered, and nobody waits for
    // the thread to take the opening up.
    {
        std::lock_guard lock(portLock);
        Purge(fd);
    }
    std::lock_guard lock(watchLock);
    epoll_event line{};
    line.events = EPOLLIN;
    line.data.u64 = opening + 1;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &line) != 0) {
        return false;
    }
    watchedFd = fd;
    ++opening;
    openingStop = std::stop_source();
    lineDead = false;
    return true;
}

void CSerialPort::Impl::RequestWrite(const std::uint8_t* bytes, std::size_t count)
{
    const int error = SendBuffer(bytes, std::min(count, kWriteBufferSize));
    // A line already reported dead fails every later write the same way: the
    // user hears of the unplugged radio once, not once per try.
    if (error != 0 && !LineReportedDead()) {
        writeFailure.store(error);
        Signal(wakeFd);
    }
}

void CSerialPort::Impl::Close()
{
    std::lock_guard lifecycle(lifecycleLock);
    // A monitored opening ends without a purge: the last frame handed over
    // may still be on its way out. Only a port opened and never monitored is
    // purged before it is closed.
    const bool watched = EndWatch();
    std::lock_guard lock(portLock);
    if (portFd >= 0) {
        if (!watched) {
            Purge(portFd);
        }
        CloseDevice(portFd);
        portFd = -1;
    }
}

// A read is not begun while a job's thread has the line; a report is.
bool CSerialPort::Impl::BeginDelivery(std::uint64_t watched, bool read)
{
    std::lock_guard lock(watchLock);
    if (quitting || watched != opening || watchedFd < 0 || (read && callerReading)) {
        return false;
    }
    delivering = true;
    monitorReading = read;
    return true;
}

void CSerialPort::Impl::EndDelivery()
{
    {
        std::lock_guard lock(watchLock);
        delivering = false;
        monitorReading = false;
    }
    deliveryDone.notify_all();
}

bool CSerialPort::Impl::ReadWhileWaiting(std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool()>& done)
{
    int fd = -1;
    std::uint64_t watched = 0;
    std::stop_token stop;
    {
        std::unique_lock lock(watchLock);
        if (quitting || watchedFd < 0 || lineDead || callerReading || writeFailure.load() != 0) {
            return false;
        }
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, watchedFd, nullptr);
        callerReading = true;
        // Bytes the monitor is handing over come first.
        deliveryDone.wait(lock, [this] { return !monitorReading; });
        fd = watchedFd;
        watched = opening;
        stop = openingStop.get_token();
    }
    const Recipient to = CurrentRecipient();
    // Plain bytes are read here; anything else is the monitor's to report.
    bool handBack = false;
    while (!stop.stop_requested() && !done()) {
        if (writeFailure.load() != 0) {
            handBack = true;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        std::array<pollfd, 2> ready{{{fd, POLLIN, 0}, {waitingWakeFd, POLLIN, 0}}};
        if (::ppoll(ready.data(), ready.size(), &wait, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            handBack = true;
            break;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            Reset(waitingWakeFd);
        }
        if ((ready[0].revents & POLLIN) != 0) {
            int error = 0;
            const ssize_t count = ReadAndDeliver(fd, to, stop, error);
            if (count > 0 || (count < 0 && (error == EINTR || error == EAGAIN))) {
                continue;
            }
            handBack = true;
            break;
        }
        if ((ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            handBack = true;
            break;
        }
    }
    {
        std::lock_guard lock(watchLock);
        callerReading = false;
        if (watched == opening && watchedFd >= 0 && !lineDead) {
            epoll_event line{};
            line.events = EPOLLIN;
            line.data.u64 = opening;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, watchedFd, &line);
        }
    }
    deliveryDone.notify_all();
    return !handBack;
}

// A report that follows a read does not hold up a job's thread waiting to
// read (it may wait for the user); only the read itself does.
void CSerialPort::Impl::ReadEnded()
{
    {
        std::lock_guard lock(watchLock);
        monitorReading = false;
    }
    deliveryDone.notify_all();
}

void CSerialPort::Impl::MarkLineDead(std::uint64_t watched)
{
    std::lock_guard lock(watchLock);
    if (watched == opening && watchedFd >= 0 && !lineDead) {
        lineDead = true;
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, watchedFd, nullptr);
    }
}

void CSerialPort::Impl::MonitorThread()
{
    for (;;) {
        std::array<epoll_event, 2> ready{};
        const int count = ::epoll_wait(epollFd, ready.data(), static_cast<int>(ready.size()), -1);
        if (count < 0 && errno != EINTR) {
            // Out of kernel memory: wait again after a pause rather than spin.
            std::this_thread::sleep_for(kWriteTotalTimeout);
        }
        std::uint64_t lineOpening = kWakeUp;
        short lineEvents = 0;
        for (int k = 0; k < count; ++k) {
            if (ready[k].data.u64 == kWakeUp) {
                Reset(wakeFd);
            } else {
                lineOpening = ready[k].data.u64;
                lineEvents = static_cast<short>(ready[k].events);
            }
        }

        int fd = -1;
        std::uint64_t watched = 0;
        std::stop_token stop;
        {
            std::lock_guard lock(watchLock);
            if (quitting) {
                return;
            }
            fd = watchedFd;
            watched = opening;
            stop = openingStop.get_token();
        }
        // A failed write is reported before the line is read.
        if (const int error = writeFailure.exchange(0); error != 0) {
            if (BeginDelivery(watched, false)) {
                if (!LineReportedDead()) {
                    ReportError(PortFailure::Operation::Write, error, stop);
                }
                EndDelivery();
            }
            continue;
        }
        // An event of an opening that has ended since is dropped.
        if (lineOpening == watched && fd >= 0 && !DrainInput(fd, watched, lineEvents, stop)) {
            // After a hang-up or read error the descriptor stays readable for
            // ever; it leaves the wait, and the thread sleeps until the
            // opening ends or a write fails.
            MarkLineDead(watched);
        }
    }
}

// Discards whatever is unread or unsent, then writes the whole frame, within
// the write time-out. A time-out ends the write without a message. Returns
// the errno of a failed write, 0 otherwise.
int CSerialPort::Impl::SendBuffer(const std::uint8_t* frame, std::size_t length)
{
    int error = 0;
    {
        std::lock_guard lock(portLock);
        if (portFd < 0) {
            return 0;
        }
        Purge(portFd);
        const auto deadline = std::chrono::steady_clock::now() + kWriteTotalTimeout;
        std::size_t done = 0;
        while (done < length) {
            const ssize_t written = ::write(portFd, frame + done, length - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && errno == EAGAIN) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                pollfd writable{portFd, POLLOUT, 0};
                ::poll(&writable, 1, static_cast<int>(left.count()));
                continue;
            }
            error = written < 0 ? errno : EIO;
            break;
        }
    }
    return error;
}

// Reads and delivers until the input queue is empty. Gives way to shut-down
// and to a failed write between reads; a frame written meanwhile has purged
// what was not read. False when the line is gone (reported once here).
bool CSerialPort::Impl::DrainInput(int fd, std::uint64_t watched, short events, const std::stop_token& stop)
{
    const Recipient to = CurrentRecipient();
    bool readSomething = false;
    for (;;) {
        if (stop.stop_requested() || writeFailure.load() != 0) {
            return true;
        }
        // The descriptor is not closed while a delivery is under way.
        if (!BeginDelivery(watched, true)) {
            return true;
        }
        struct Delivery {
            Impl& port;
            ~Delivery() { port.EndDelivery(); }
        } delivery{*this};
        int error = 0;
        const ssize_t count = ReadAndDeliver(fd, to, stop, error);
        if (count > 0) {
            readSomething = true;
            continue;
        }
        if (count < 0 && error == EINTR) {
            continue;
        }
        if (count < 0 && error == EAGAIN) {
            // Hang-up reported by the wait although the read has nothing to say.
            if (!readSomething && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                ReadEnded();
                ReportError(PortFailure::Operation::Read, EIO, stop);
                return false;
            }
            return true;
        }
        // End of file: the line was hung up (the radio unplugged, the pty's
        // other side closed), which has no errno of its own.
        ReadEnded();
        ReportError(PortFailure::Operation::Read, count == 0 ? EIO : error, stop);
        return false;
    }
}

CSerialPort::Impl::Recipient CSerialPort::Impl::CurrentRecipient()
{
    std::lock_guard lock(portLock);
    return {owner, portNumber};
}

ssize_t CSerialPort::Impl::ReadAndDeliver(int fd, const Recipient& to, const std::stop_token& stop, int& error)
{
    std::array<std::uint8_t, kReadChunk> received{};
    ssize_t count = 0;
    {
        std::lock_guard lock(portLock);
        count = ::read(fd, received.data(), received.size());
        error = errno;
    }
    // One hand-over per read: the owner takes the whole chunk in order.
    if (count > 0 && to.owner != nullptr) {
        to.owner->OnSerialBytes(std::span<const std::uint8_t>(received.data(), static_cast<std::size_t>(count)),
                                to.portNumber, stop);
    }
    return count;
}

void CSerialPort::Impl::ReportError(PortFailure::Operation operation, int error, const std::stop_token& stop)
{
    PortFailure failure;
    failure.operation = operation;
    failure.error = error;
    failure.systemText = SystemText(error);
    {
        std::lock_guard lock(portLock);
        failure.portNumber = portNumber;
    }
    if (ErrorReporter* target = reporter.load()) {
        target->ReportError(failure, stop);
    }
}

CSerialPort::CSerialPort() : CSerialPort(Options{}) {}

CSerialPort::CSerialPort(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

CSerialPort::~CSerialPort() = default;

void CSerialPort::SetErrorReporter(ErrorReporter* reporter)
{
    impl_->reporter.store(reporter);
}

bool CSerialPort::Open(SerialOwner* owner)
{
    return impl_->Open(owner);
}

bool CSerialPort::StartMonitor()
{
    return impl_->StartMonitor();
}

void CSerialPort::RequestWrite(const std::uint8_t* bytes, std::size_t count)
{
    impl_->RequestWrite(bytes, count);
}

bool CSerialPort::ReadWhileWaiting(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done)
{
    return impl_->ReadWhileWaiting(deadline, done);
}

void CSerialPort::WakeWaiting()
{
    Signal(impl_->waitingWakeFd);
}

void CSerialPort::Close()
{
    impl_->Close();
}

bool CSerialPort::IsOpen() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->portFd >= 0;
}

bool CSerialPort::IsMonitoring() const
{
    std::lock_guard lock(impl_->watchLock);
    return impl_->watchedFd >= 0;
}

int CSerialPort::PortNumber() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->portNumber;
}

std::string CSerialPort::DevicePath() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->devicePath;
}

OpenFailure CSerialPort::LastOpenFailure() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->lastFailure;
}

std::string CSerialPort::TakeNote()
{
    std::lock_guard lock(impl_->portLock);
    return std::exchange(impl_->pendingLockNote, std::string());
}

void CSerialPort::RecordTransmitterMayBeOn(bool mayBeOn)
{
    std::lock_guard lifecycle(impl_->lifecycleLock);
    if (impl_->deviceLock) impl_->deviceLock->MarkKeyed(mayBeOn);
}

bool CSerialPort::TakeStaleKeyed()
{
    return impl_->staleKeyed.exchange(false);
}

void CSerialPort::ReleaseRadioLocks()
{
    ReleaseAllDeviceLocks();
}

}  // namespace trelvik
