#include "ReplacingFileWriter.h"

#include "CFileException.h"
#include "Files.h"
#include "LastError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Links followed before a save gives up, as the system does for a path (ELOOP).
constexpr int kMostLinksFollowed = 40;
constexpr std::size_t kCopyOverPiece = 65536;

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The path with the symbolic links of its last component followed, each relative link read
// from its own link's folder; a link to a missing file gives that file's path. Returns the
// errno value of a failure through error (0 when none).
std::string FollowLinks(const std::string& path, int& error)
{
    std::string current = path;
    error = 0;
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current; // what is missing or unreadable is reported when it is opened
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return current;
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.empty() || target[0] == '/') {
            current = target;
        } else {
            const std::string folder = FolderOf(current);
            current = (folder == "/" ? "" : folder) + "/" + target;
        }
    }
    error = ELOOP;
    return current;
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A folder refuses this user a new file, or the replacement of the file in it.
bool RefusedByFolder(int errnoValue)
{
    return errnoValue == EACCES || errnoValue == EPERM;
}

} // namespace

ReplacingFileWriter::ReplacingFileWriter(std::string target) : m_target(std::move(target))
{
    int linkError = 0;
    m_file = FollowLinks(m_target, linkError);
    if (linkError != 0)
        Fail(linkError);
    mode_t mode = 0666 & ~CurrentUmask();
    if (::stat(m_file.c_str(), &m_existing) == 0) {
        if (S_ISDIR(m_existing.st_mode))
            Fail(EISDIR);
        m_exists = true;
        mode = m_existing.st_mode & 07777;
        // A file the user may not write stays as it is, as it would with an in-place write.
        if (::access(m_file.c_str(), W_OK) != 0)
            Fail(errno);
    }
    const std::string folder = FolderOf(m_file);
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = m_file + ".XXXXXX";
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd >= 0)
            m_namedTemporary = pattern;
    }
    if (m_fd < 0) {
        // A writable file in a folder that takes no new file from this user is written over.
        if (!m_exists || !RefusedByFolder(errno))
            Fail(errno);
        m_fd = OpenForWritingInPlace();
        m_inPlace = true;
        return;
    }
    if (m_exists) {
        // The owner where the system lets it (only the superuser may give a file away), else
        // at least the group; the permission bits after, since a change of owner clears some.
        if (::fchown(m_fd, m_existing.st_uid, m_existing.st_gid) != 0)
            (void)::fchown(m_fd, static_cast<uid_t>(-1), m_existing.st_gid);
        m_copyOver = m_existing.st_nlink > 1;
    }
    ::fchmod(m_fd, mode);
}

ReplacingFileWriter::~ReplacingFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_namedTemporary.empty())
        ::unlink(m_namedTemporary.c_str());
}

void ReplacingFileWriter::Fail(int errnoValue) const
{
    CFileException::ThrowOsError(static_cast<LONG>(Win32ErrorFromErrno(errnoValue)), m_target);
}

UINT ReplacingFileWriter::Read(void* buffer, UINT count)
{
    ssize_t got = ::read(m_fd, buffer, count);
    if (got < 0)
        Fail(errno);
    return static_cast<UINT>(got);
}

void ReplacingFileWriter::Write(const void* buffer, UINT count)
{
    if (m_inPlace && !m_cut) {
        if (::ftruncate(m_fd, 0) != 0)
            Fail(errno);
        m_cut = true;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t put = ::write(m_fd, bytes, count);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        bytes += put;
        count -= static_cast<UINT>(put);
    }
}

void ReplacingFileWriter::SeekTo(std::uint64_t position)
{
    if (::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) < 0)
        Fail(errno);
}

std::uint64_t ReplacingFileWriter::Seek(std::int64_t offset)
{
    off_t position = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_CUR);
    if (position < 0)
        Fail(errno);
    return static_cast<std::uint64_t>(position);
}

std::uint64_t ReplacingFileWriter::Length() const
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool ReplacingFileWriter::Replaces(const std::string& path) const
{
    struct stat info;
    return m_exists && ::stat(path.c_str(), &info) == 0 && info.st_dev == m_existing.st_dev &&
           info.st_ino == m_existing.st_ino;
}

int ReplacingFileWriter::OpenForWritingInPlace() const
{
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(errno);
    if (!LockForSharing(fd, 0)) {
        const int error = errno;
        ::close(fd);
        Fail(error);
    }
    return fd;
}

void ReplacingFileWriter::CopyStagedOverFile()
{
    const std::uint64_t length = Length();
    const int file = OpenForWritingInPlace();
    auto fail = [&](int error) {
        ::close(file);
        Fail(error);
    };
    // Room for every byte first, so that a full disk leaves the file as it was.
    if (length > 0 && ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        (void)::ftruncate(file, m_existing.st_size); // gives back what was taken past the end
        fail(error);
    }
    std::vector<char> buffer(kCopyOverPiece);
    for (std::uint64_t copied = 0; copied < length;) {
        const ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(copied));
        if (got <= 0)
            fail(got < 0 ? errno : EIO);
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::pwrite(file, buffer.data() + put, static_cast<std::size_t>(got - put),
                                           static_cast<off_t>(copied) + put);
            if (wrote < 0 && errno != EINTR)
                fail(errno);
            put += std::max<ssize_t>(wrote, 0);
        }
        copied += static_cast<std::uint64_t>(got);
    }
    if (::ftruncate(file, static_cast<off_t>(length)) != 0 || ::fsync(file) != 0)
        fail(errno);
    ::close(file);
}

void ReplacingFileWriter::Commit()
{
    if (m_inPlace) {
        if (!m_cut && ::ftruncate(m_fd, 0) != 0)
            Fail(errno);
        m_cut = true;
        if (::fsync(m_fd) != 0)
            Fail(errno);
        return;
    }
    if (::fsync(m_fd) != 0)
        Fail(errno);
    if (m_copyOver) {
        CopyStagedOverFile();
        return;
    }
    if (m_namedTemporary.empty()) {
        // Give the unnamed file a name beside the target, then move it over the target.
        std::string linkName;
        for (int attempt = 0; attempt < 100; ++attempt) {
            linkName = m_file + ".save-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            const std::string procPath = "/proc/self/fd/" + std::to_string(m_fd);
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST)
                Fail(errno);
            linkName.clear();
        }
        if (linkName.empty())
            Fail(EEXIST);
        m_namedTemporary = linkName;
    }
    if (::rename(m_namedTemporary.c_str(), m_file.c_str()) != 0) {
        // A sticky folder lets only the file's owner replace it; its writer may still write it.
        if (!m_exists || !RefusedByFolder(errno))
            Fail(errno);
        CopyStagedOverFile();
        return;
    }
    m_namedTemporary.clear();
    // Make the rename itself durable.
    int folder = ::open(FolderOf(m_file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
