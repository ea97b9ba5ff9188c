/*
 * Emulates window messages between processes of one user with files and Unix datagram sockets
 * under the runtime folder. Each process binds one socket named after its process id in the
 * endpoints folder, and each window it creates is a file in the windows folder holding the owner's
 * pid and class, so any process can find a window, check that its owner lives and address its
 * socket. Posting sends a fixed-size Packet without waiting; sending waits on a private socket for
 * a Reply matched by sequence number, or calls the handler directly when the window is this
 * process's own. Handlers run only while the receiving process drains its socket through Loop,
 * DispatchPendingMessages or its own poll on the descriptor. Records and sockets of dead processes
 * are removed whenever a process binds its endpoint or meets a stale window.
 */
#include "WindowMessages.h"

#include "FaultInjection.h"
#include "LastError.h"
#include "UserPaths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Tags a Packet; DispatchOne drops any datagram of the wrong size or without this tag, so
// RequestQuit's all-zero wake packet only wakes the loop and is then dropped.
constexpr std::uint32_t kPacketMagic = 0x57484D53; // "WHMS"
// Tags a Reply; SendMessageA skips any answer without it or with another sequence.
constexpr std::uint32_t kReplyMagic = 0x57485250;  // "WHRP"
// RegisterWindowMessageA hands out numbers in this range: the first name gets 0xC000, each later
// one the number above the highest already in the table.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;
// Used by SendMessageA when WAVEHARVESTER_SEND_TIMEOUT_MS is unset, zero, negative or not a
// number.
constexpr int kDefaultSendTimeoutMs = 5000;

// The datagram sent to a window's endpoint. Both sides use this struct, so its size must match
// exactly, since DispatchOne rejects any other length. wantsReply is 1 only from SendMessageA,
// whose sequence comes back in the Reply.
struct Packet {
    std::uint32_t magic;
    std::uint32_t window;
    std::uint32_t message;
    std::uint32_t wantsReply;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint64_t sequence;
};

// Answer to a packet with wantsReply set, sent to the sender's address; sequence echoes the
// packet's so the sender can tell its own answer.
struct Reply {
    std::uint32_t magic;
    std::uint32_t pad;
    std::uint64_t sequence;
    std::int64_t result;
};

// A subfolder of the runtime folder; empty when the user has no usable runtime folder.
std::string Folder(const char* name)
{
    const std::string runtime = RuntimeDirectory();
    if (runtime.empty())
        return "";
    std::string folder = runtime + "/" + name;
    // Remembers per thread which folders exist, so mkdir is tried once per thread and path until
    // it succeeds, EEXIST counting as success. A folder that could not be made is still returned,
    // and later opens in it fail.
    thread_local std::map<std::string, bool> created;
    if (!created[folder] && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST))
        created[folder] = true;
    return folder;
}

std::string WindowRecordPath(HWND window)
{
    const std::string folder = Folder("windows");
    // Records are named by the decimal handle, e.g. handle 0x30 gives <runtime>/windows/48; the
    // empty path without a runtime folder makes every open of it fail.
    return folder.empty() ? "" : folder + "/" + std::to_string(window);
}

std::string EndpointPath(pid_t pid)
{
    const std::string folder = Folder("endpoints");
    // e.g. pid 4321 gives <runtime>/endpoints/4321.sock; RemoveEndpointsOfDeadProcesses parses
    // this same shape back.
    return folder.empty() ? "" : folder + "/" + std::to_string(pid) + ".sock";
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The unsigned char casts keep tolower defined for bytes above 127; only ASCII letters
        // fold.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A window record: "<pid>\n<class>".
bool ReadWindowRecord(HWND window, pid_t* pid, std::string* className)
{
    int fd = ::open(WindowRecordPath(window).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    // At most 1023 bytes in one read, leaving room for the terminator; a longer class name is cut.
    ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    char* newline = std::strchr(buffer, '\n');
    if (newline == nullptr)
        return false;
    *newline = '\0';
    *pid = static_cast<pid_t>(std::atol(buffer));
    if (className != nullptr)
        *className = newline + 1;
    return *pid > 0;
}

bool ProcessAlive(pid_t pid)
{
    // Signal 0 only tests for existence; EPERM means the process exists under another user, so it
    // counts as alive.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path with its terminator must fit sun_path; an empty path from a missing runtime folder
    // also fails.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int SendTimeoutMs()
{
    const char* text = std::getenv("WAVEHARVESTER_SEND_TIMEOUT_MS");
    int value = text != nullptr ? std::atoi(text) : 0;
    // e.g. "250" gives 250 ms, while "0" or "abc" gives 5000.
    return value > 0 ? value : kDefaultSendTimeoutMs;
}

// This process's id without a system call for every message: a forked child's own id is set by
// the fork itself (pthread_atfork), and a process that could not register that asks each time.
std::atomic<pid_t> thisProcess{0};

void RememberThisProcess() { thisProcess.store(::getpid(), std::memory_order_relaxed); }

pid_t ThisProcess()
{
    // The static initializer runs on the first call only; pthread_atfork returns 0 on success, and
    // RememberThisProcess then runs in each forked child.
    static const bool remembered = [] {
        RememberThisProcess();
        return ::pthread_atfork(nullptr, nullptr, RememberThisProcess) == 0;
    }();
    return remembered ? thisProcess.load(std::memory_order_relaxed) : ::getpid();
}

// This process's windows and the socket they receive on.
class Endpoint {
public:
    static Endpoint& Instance()
    {
        // Allocated once and never deleted, so the atexit handler registered in OpenSocketLocked
        // can still reach it at exit.
        static auto* endpoint = new Endpoint;
        return *endpoint;
    }

    // Binds the socket first, then picks a random handle and claims it by creating its record with
    // O_EXCL, so two processes cannot take the same handle; a taken handle is retried up to 100
    // times before ERROR_NO_SYSTEM_RESOURCES. Returns 0 with the last error set on any failure.
    HWND Create(const std::string& className, WindowHandler handler)
    {
        std::lock_guard lock(m_mutex);
        if (!OpenSocketLocked())
            return 0;
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Clears the low four bits and bit 31 and sets bit 4, so a handle is never 0 and fits
            // the 32-bit window field; e.g. 0x12345608 becomes 0x12345600 | 0x10 = 0x12345610.
            HWND window = (random() & 0x7FFFFFF0u) | 0x10u;
            std::string record = WindowRecordPath(window);
            int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                SetLastErrorFromErrno();
                return 0;
            }
            // The record holds getpid and the class in the form ReadWindowRecord parses.
            std::string text = std::to_string(::getpid()) + "\n" + className;
            bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            // A partly written record would be misread by other processes, so it is removed.
            if (!written) {
                ::unlink(record.c_str());
                SetLastErrorFromErrno();
                return 0;
            }
            // Registered under m_mutex, which Owns also takes, so a dispatch on another thread
            // sees either no handler or the whole one.
            m_windows[window] = std::move(handler);
            return window;
        }
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }

    // Only windows in this process's map can be destroyed; the map entry goes first so dispatch
    // stops at once, then the record, after which other processes see the handle as invalid.
    BOOL Destroy(HWND window)
    {
        std::lock_guard lock(m_mutex);
        if (m_windows.erase(window) == 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        ::unlink(WindowRecordPath(window).c_str());
        return TRUE;
    }

    // Copies the handler out under the lock so it is called without m_mutex held, which lets a
    // handler create or destroy windows or send messages itself. In a forked child m_owner is
    // still the parent's id, so the child owns nothing until its own Create rebinds.
    bool Owns(HWND window, WindowHandler* handler)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner != ThisProcess())
            return false;
        auto it = m_windows.find(window);
        if (it == m_windows.end())
            return false;
        *handler = it->second;
        return true;
    }

    // -1 in a forked child until it creates a window, so the child never reads from the parent's
    // socket.
    int Descriptor()
    {
        std::lock_guard lock(m_mutex);
        return m_owner == ThisProcess() ? m_socket : -1;
    }

    // Handles one waiting packet; false when none waits.
    bool DispatchOne()
    {
        int socket = Descriptor();
        if (socket < 0)
            return false;
        Packet packet;
        sockaddr_un sender;
        socklen_t senderLength = sizeof sender;
        // MSG_DONTWAIT turns an empty queue into EAGAIN, which ends the callers' drain loops.
        ssize_t length = ::recvfrom(socket, &packet, sizeof packet, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
        // EINTR returns true so the caller tries again; any other error, EAGAIN included, means
        // nothing waits.
        if (length < 0)
            return errno == EINTR;
        // A malformed datagram is consumed and dropped but counts as handled, so draining goes on.
        if (length != sizeof packet || packet.magic != kPacketMagic)
            return true;
        WindowHandler handler;
        LRESULT result = 0;
        // A packet for a window this process no longer owns is answered with 0, so a waiting
        // sender is not held until its timeout.
        if (Owns(packet.window, &handler)) {
            result = handler(packet.window, packet.message, static_cast<WPARAM>(packet.wParam),
                             static_cast<LPARAM>(packet.lParam));
        }
        // Posted packets come from the unbound poster socket, whose address is only the family, so
        // they get no answer; SendMessageA's autobound socket has a longer address. The reply is
        // sent without waiting, so if the sender's queue is full the sender times out.
        if (packet.wantsReply && senderLength > sizeof(sa_family_t)) {
            Reply reply{kReplyMagic, 0, packet.sequence, static_cast<std::int64_t>(result)};
            ::sendto(socket, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&sender), senderLength);
        }
        return true;
    }

    // Sets the flag before sending, so the loop sees it as soon as poll wakes; the wake packet is
    // sent to this process's own endpoint.
    void RequestQuit(int code)
    {
        m_quitCode = code;
        m_quit = true;
        // Wake a loop waiting in poll.
        int socket = Descriptor();
        if (socket >= 0) {
            Packet wake{};
            sockaddr_un address;
            if (FillAddress(EndpointPath(::getpid()), address))
                ::sendto(PosterSocket(), &wake, sizeof wake, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }

    // Blocks in poll until the socket is readable, then drains it. Returns the code from
    // RequestQuit, -1 on a poll error, or 0 when this process has no socket; clearing m_quit at
    // entry means a quit requested before the loop starts has no effect.
    int Loop()
    {
        m_quit = false;
        while (!m_quit) {
            int socket = Descriptor();
            if (socket < 0)
                return 0;
            pollfd waiting{socket, POLLIN, 0};
            if (::poll(&waiting, 1, -1) < 0 && errno != EINTR)
                return -1;
            // m_quit is checked between messages, so a handler that calls PostQuitMessage stops
            // the drain before the next one.
            while (!m_quit && DispatchOne()) {
            }
        }
        return m_quitCode;
    }

    // An unbound socket for sending, one per process.
    int PosterSocket()
    {
        std::lock_guard lock(m_posterMutex);
        if (m_poster < 0 || m_posterOwner != ThisProcess()) {
            m_poster = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            m_posterOwner = ThisProcess();
        }
        return m_poster;
    }

private:
    // Called with m_mutex held. Reuses the socket when this process already bound the same path;
    // otherwise forgets all windows and binds anew, and each new bind sweeps the endpoints and
    // records of dead processes and, once per process, registers removal at exit.
    bool OpenSocketLocked()
    {
        const std::string path = EndpointPath(::getpid());
        if (path.empty())
            return false; // no private runtime folder; RuntimeDirectory set the error
        if (m_owner == ::getpid() && m_socket >= 0 && m_boundPath == path)
            return true;
        // A forked child starts without the parent's windows, and a new runtime folder is a new
        // session without the old one's windows.
        if (m_socket >= 0 && m_owner == ::getpid())
            ::close(m_socket);
        m_socket = -1;
        m_windows.clear();
        int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address;
        if (socket < 0 || !FillAddress(path, address)) {
            // A path too long for a socket address is reported as ERROR_FILENAME_EXCED_RANGE.
            SetLastError(socket < 0 ? Win32ErrorFromErrno(errno) : ERROR_FILENAME_EXCED_RANGE);
            if (socket >= 0)
                ::close(socket);
            return false;
        }
        ::unlink(path.c_str()); // left by an earlier process with this id
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            SetLastErrorFromErrno();
            ::close(socket);
            return false;
        }
        m_socket = socket;
        m_owner = ::getpid();
        m_boundPath = path;
        m_windowsFolder = Folder("windows");
        // The endpoints folder is the bound path up to its last slash.
        RemoveEndpointsOfDeadProcesses(path.substr(0, path.rfind('/')));
        RemoveWindowsOfDeadProcesses(m_windowsFolder);
        // A plain static, so atexit is registered once however often the socket is rebound; in a
        // forked child it is already set, and the inherited handler checks m_owner itself.
        static bool removalRegistered = false;
        if (!removalRegistered) {
            removalRegistered = true;
            std::atexit([] { Instance().RemoveAtExit(); });
        }
        return true;
    }

    // Endpoints left by processes that were killed.
    static void RemoveEndpointsOfDeadProcesses(const std::string& folder)
    {
        DIR* endpoints = ::opendir(folder.c_str());
        if (endpoints == nullptr)
            return;
        while (dirent* entry = ::readdir(endpoints)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && std::strcmp(end, ".sock") == 0 && !ProcessAlive(static_cast<pid_t>(pid)))
                ::unlinkat(::dirfd(endpoints), entry->d_name, 0);
        }
        ::closedir(endpoints);
    }

    // Window records left by processes that were killed.
    static void RemoveWindowsOfDeadProcesses(const std::string& folder)
    {
        DIR* windows = ::opendir(folder.c_str());
        if (windows == nullptr)
            return;
        while (dirent* entry = ::readdir(windows)) {
            const HWND window = static_cast<HWND>(std::strtoul(entry->d_name, nullptr, 10));
            pid_t pid = 0;
            if (window != 0 && ReadWindowRecord(window, &pid, nullptr) && !ProcessAlive(pid))
                ::unlinkat(::dirfd(windows), entry->d_name, 0);
        }
        ::closedir(windows);
    }

    // At exit the process's endpoint and window records go, so nothing outlives it. Skipped
    // when another thread is inside the endpoint at that moment (the next process of the user
    // removes what a dead one left).
    void RemoveAtExit()
    {
        // try_to_lock keeps exit from blocking on a mutex held by another thread.
        std::unique_lock lock(m_mutex, std::try_to_lock);
        // In a forked child that never bound, m_owner is the parent's, so the parent's files stay.
        if (!lock.owns_lock() || m_owner != ::getpid() || m_socket < 0)
            return;
        for (const auto& entry : m_windows)
            ::unlink((m_windowsFolder + "/" + std::to_string(entry.first)).c_str());
        ::unlink(m_boundPath.c_str());
    }

    // Guards the windows map, socket, owner and paths; handlers are never called while it is held.
    std::mutex m_mutex;
    std::map<HWND, WindowHandler> m_windows;
    int m_socket = -1;
    // Process that bound m_socket; compared with the current id so that a forked child neither
    // uses nor closes the parent's socket.
    pid_t m_owner = 0;
    std::string m_boundPath;
    std::string m_windowsFolder;
    std::mutex m_posterMutex;
    int m_poster = -1;
    pid_t m_posterOwner = 0;
    // Atomic so that RequestQuit may run on another thread than Loop.
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_quitCode{0};
};

// The endpoint of a window's process, or an error when the window or its process is gone.
bool WindowEndpoint(HWND window, sockaddr_un& address)
{
    pid_t pid = 0;
    if (window == 0 || !ReadWindowRecord(window, &pid, nullptr)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!ProcessAlive(pid)) {
        ::unlink(WindowRecordPath(window).c_str());
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!FillAddress(EndpointPath(pid), address)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

} // namespace

// All processes of the user share one table file, serialised by an exclusive flock that close
// releases on every return below; the same name, compared without case, gets the same number in
// each process.
UINT RegisterWindowMessageA(LPCSTR name)
{
    if (InjectedFailure("RegisterWindowMessageA"))
        return 0;
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string runtime = RuntimeDirectory();
    if (runtime.empty())
        return 0;
    const std::string path = runtime + "/messages";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        SetLastErrorFromErrno();
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    // One line per name: "<number> <name>".
    std::string table;
    char buffer[4096];
    ssize_t length;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0)
        table.append(buffer, static_cast<std::size_t>(length));
    UINT next = kFirstRegisteredMessage;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        std::string line = table.substr(start, end - start);
        start = end + 1;
        std::size_t space = line.find(' ');
        // Lines without a space are skipped.
        if (space == std::string::npos)
            continue;
        // Numbers are read as hex, matching the %04X written below; e.g. "C003 Ready" gives
        // 0xC003, and the next free number becomes at least 0xC004.
        UINT number = static_cast<UINT>(std::strtoul(line.c_str(), nullptr, 16));
        if (EqualNoCase(line.substr(space + 1), name)) {
            ::close(fd);
            return number;
        }
        next = std::max(next, number + 1);
    }
    // The newline check comes after the lookup, so such a name is never found and is refused here
    // before it could split a line of the table.
    if (next > kLastRegisteredMessage || std::strchr(name, '\n') != nullptr) {
        ::close(fd);
        SetLastError(next > kLastRegisteredMessage ? ERROR_NO_SYSTEM_RESOURCES : ERROR_INVALID_PARAMETER);
        return 0;
    }
    char line[32];
    std::snprintf(line, sizeof line, "%04X ", next);
    std::string entry = std::string(line) + name + "\n";
    // The file was opened without O_APPEND, so the write position is set to the end first.
    bool written = ::lseek(fd, 0, SEEK_END) >= 0 &&
                   ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    ::close(fd);
    if (!written) {
        SetLastError(ERROR_CANTWRITE);
        return 0;
    }
    return next;
}

HWND CreateMessageWindow(LPCSTR className, WindowHandler handler)
{
    // A newline would break the record's "<pid>\n<class>" form.
    if (className == nullptr || *className == '\0' || std::strchr(className, '\n') != nullptr || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Endpoint::Instance().Create(className, std::move(handler));
}

BOOL DestroyWindow(HWND window)
{
    return Endpoint::Instance().Destroy(window);
}

// True for a live window of any process of the user; a record whose owner died is removed.
BOOL IsWindow(HWND window)
{
    sockaddr_un address;
    return WindowEndpoint(window, address);
}

// Scans every record, removing those of dead processes; the window name is ignored and, of several
// matching windows, the smallest handle wins so the answer does not depend on directory order.
// Returns 0 when none matches.
HWND FindWindowA(LPCSTR className, LPCSTR)
{
    if (className == nullptr)
        return 0;
    DIR* folder = ::opendir(Folder("windows").c_str());
    if (folder == nullptr)
        return 0;
    HWND found = 0;
    while (dirent* entry = ::readdir(folder)) {
        HWND window = static_cast<HWND>(std::strtoul(entry->d_name, nullptr, 10));
        pid_t pid = 0;
        std::string recordClass;
        if (window == 0 || !ReadWindowRecord(window, &pid, &recordClass))
            continue;
        if (!ProcessAlive(pid)) {
            ::unlink(WindowRecordPath(window).c_str());
            continue;
        }
        if (EqualNoCase(recordClass, className) && (found == 0 || window < found))
            found = window;
    }
    ::closedir(folder);
    return found;
}

namespace {

// full means the receiver's socket queue had no room; gone means the window or its process no
// longer exists, with the last error set.
enum class PostResult { queued, full, gone };

PostResult PostPacket(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The endpoint of the window posted to last is kept: a writer posts to one window for every
    // buffer. Its record is still checked each time, so a destroyed window is noticed.
    thread_local HWND cachedWindow = 0;
    thread_local std::string cachedRecord;
    thread_local sockaddr_un cachedAddress;
    struct stat record;
    sockaddr_un address;
    // A failed stat, or another window, falls through to the full lookup, which also checks that
    // the owner lives.
    if (window != 0 && window == cachedWindow && ::stat(cachedRecord.c_str(), &record) == 0) {
        address = cachedAddress;
    } else {
        // Cleared first so a failed lookup leaves no cache.
        cachedWindow = 0;
        if (!WindowEndpoint(window, address))
            return PostResult::gone;
        cachedWindow = window;
        cachedRecord = WindowRecordPath(window);
        cachedAddress = address;
    }
    Packet packet{kPacketMagic, window, message, 0, static_cast<std::uint64_t>(wParam),
                  static_cast<std::int64_t>(lParam), 0};
    int socket = Endpoint::Instance().PosterSocket();
    if (::sendto(socket, &packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&address), sizeof address) == sizeof packet)
        return PostResult::queued;
    // EAGAIN from a non-blocking send means the receiver's queue is full; the cache stays, since
    // the window still exists.
    if (errno == EAGAIN)
        return PostResult::full;
    cachedWindow = 0;
    // ECONNREFUSED and ENOENT mean nothing is bound at the endpoint path, e.g. the process died
    // after the lookup.
    SetLastError(errno == ECONNREFUSED || errno == ENOENT ? ERROR_INVALID_WINDOW_HANDLE
                                                          : Win32ErrorFromErrno(errno));
    return PostResult::gone;
}

struct PendingPost {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// One thread per process that delivers PostMessageInOrder's messages, oldest first.
class OrderedPoster {
public:
    static OrderedPoster& Instance()
    {
        static auto* poster = new OrderedPoster; // lives to the end of the process
        return *poster;
    }

    // Holds m_mutex while sending, so a message never overtakes one already queued; once one is
    // queued, every later message queues behind it. A message to a gone window is dropped without
    // a report.
    void Add(const PendingPost& post)
    {
        std::lock_guard lock(m_mutex);
        // Nothing waits before it: sent at once from this thread, unless the receiver's queue
        // is full.
        if (m_posts.empty() && PostPacket(post.window, post.message, post.wParam, post.lParam) != PostResult::full)
            return;
        m_posts.push_back(post);
        // Starts the thread on first need, and again in a forked child, which has no copy of the
        // parent's thread; it is detached and runs until the process ends.
        if (!m_started || m_owner != ::getpid()) {
            m_started = true;
            m_owner = ::getpid();
            std::thread([this] { Run(); }).detach();
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The front entry stays queued while it is sent, so Add keeps seeing a non-empty queue
            // and queues behind it instead of sending past it.
            m_wake.wait(lock, [this] { return !m_posts.empty(); });
            const PendingPost post = m_posts.front();
            lock.unlock();
            // A full queue empties as the receiver handles its messages.
            PostResult result;
            // Retries each millisecond while the queue is full, with the lock released so Add is
            // not blocked; gone ends the retry and the message is dropped.
            while ((result = PostPacket(post.window, post.message, post.wParam, post.lParam)) == PostResult::full)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
            m_posts.pop_front();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PendingPost> m_posts;
    bool m_started = false;
    pid_t m_owner = 0;
};

} // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A full queue counts as delivered: the receiver lives and will handle what is queued.
    return PostPacket(window, message, wParam, lParam) != PostResult::gone;
}

// Reports nothing to the caller: a message to a gone window is dropped.
void PostMessageInOrder(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    OrderedPoster::Instance().Add({window, message, wParam, lParam});
}

// Calls the handler directly, on the calling thread, for this process's own windows; otherwise
// sends and waits up to SendTimeoutMs in total, covering both a full receiver queue and the
// handler's run. Failure returns 0 with the last error set, which looks like a handler's 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowHandler handler;
    if (Endpoint::Instance().Owns(window, &handler))
        return handler(window, message, wParam, lParam);
    sockaddr_un address;
    if (!WindowEndpoint(window, address))
        return 0;
    // A socket of our own, bound to an automatic abstract address, receives the answer.
    int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sa_family_t family = AF_UNIX;
    // Binding with only the family makes Linux autobind an abstract address, which gives the
    // receiver somewhere to answer and vanishes with the socket.
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&family), sizeof family) != 0) {
        SetLastErrorFromErrno();
        if (socket >= 0)
            ::close(socket);
        return 0;
    }
    // Shared by all threads; each send takes its own number, e.g. two concurrent sends take 7 and
    // 8.
    static std::atomic<std::uint64_t> sequence{1};
    Packet packet{kPacketMagic, window, message, 1, static_cast<std::uint64_t>(wParam),
                  static_cast<std::int64_t>(lParam), sequence++};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendTimeoutMs());
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Never negative, so 0 both ends the send retries and makes poll return at once.
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    while (::sendto(socket, &packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&address), sizeof address) != sizeof packet) {
        // Any error other than EAGAIN is reported as an invalid window.
        if (errno != EAGAIN || remainingMs() == 0) {
            SetLastError(errno == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
            ::close(socket);
            return 0;
        }
        ::usleep(1000);
    }
    for (;;) {
        pollfd waiting{socket, POLLIN, 0};
        int ready = ::poll(&waiting, 1, remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        // poll returning 0 is the deadline.
        if (ready <= 0) {
            SetLastError(ERROR_TIMEOUT);
            ::close(socket);
            return 0;
        }
        Reply reply;
        // A datagram of the wrong size, magic or sequence is discarded and the wait resumes with
        // the time left.
        if (::recv(socket, &reply, sizeof reply, MSG_DONTWAIT) == sizeof reply &&
            reply.magic == kReplyMagic && reply.sequence == packet.sequence) {
            ::close(socket);
            // Only the low 32 bits of the result survive, sign-extended; e.g. a handler's -1 comes
            // back as -1.
            return static_cast<LRESULT>(static_cast<std::int32_t>(reply.result));
        }
    }
}

int MessageQueueDescriptor()
{
    // For an outside poll loop; -1 until this process has created a window.
    return Endpoint::Instance().Descriptor();
}

void DispatchPendingMessages()
{
    // Handles every waiting message on the calling thread without blocking.
    while (Endpoint::Instance().DispatchOne()) {
    }
}

int RunMessageLoop()
{
    return Endpoint::Instance().Loop();
}

void PostQuitMessage(int exitCode)
{
    Endpoint::Instance().RequestQuit(exitCode);
}
