/*
 * Works out the program's per-user paths from environment variables, falling back to XDG and home
 * folders. RuntimeDirectory tries its candidates in order and creates each one as needed. It
 * accepts a candidate only when PrivateFolder finds a real folder that the effective user owns and
 * that has no group or other permission bits. The choice is cached per candidate list in a
 * process-wide store guarded by one mutex, which also keeps the reason for the last failure for
 * RuntimeDirectoryProblem.
 */
#include "UserPaths.h"

#include "LastError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Validated folders, by the candidates they were chosen from. Never destroyed: the bridge
// library and exit handlers may ask for the folder while the process ends.
struct RuntimeFolders {
    std::mutex mutex;
    std::map<std::string, std::string> chosen;
    std::string problem;
};

RuntimeFolders& Folders()
{
    static auto* folders = new RuntimeFolders;
    return *folders;
}

// Creates the folder when it is missing and checks that it is the user's private folder.
bool PrivateFolder(const std::string& path, std::string* problem)
{
    // EEXIST is accepted because the name may already be taken; lstat below then decides whether
    // what is there is usable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "the runtime folder " + path + " cannot be created: " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // lstat rather than stat, so a symbolic link is reported as itself and not as its target.
    if (::lstat(path.c_str(), &info) != 0) {
        *problem = "the runtime folder " + path + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    char detail[96] = "";
    if (S_ISLNK(info.st_mode)) {
        std::snprintf(detail, sizeof detail, "is a symbolic link");
    } else if (!S_ISDIR(info.st_mode)) {
        std::snprintf(detail, sizeof detail, "is not a folder");
    } else if (info.st_uid != ::geteuid()) {
        std::snprintf(detail, sizeof detail, "belongs to another user (uid %u)", static_cast<unsigned>(info.st_uid));
    } else if ((info.st_mode & 0077) != 0) {
        std::snprintf(detail, sizeof detail, "is open to other users (mode %03o)",
                      static_cast<unsigned>(info.st_mode & 0777));
    } else {
        return true;
    }
    *problem = "the runtime folder " + path + " " + detail + "; it is not used";
    return false;
}

// The places to try, best first; a later one only when an earlier one is not the user's.
std::vector<std::string> Candidates()
{
    // An explicit folder or an XDG runtime folder is the only candidate; only the temporary-folder
    // case gets the cache folder as a second choice.
    const std::string explicitFolder = EnvironmentText("WAVEHARVESTER_RUNTIME_DIR");
    if (!explicitFolder.empty())
        return {explicitFolder};
    const std::string runtime = EnvironmentText("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return {runtime + "/waveharvester"};
    // The real uid names the folder, e.g. uid 1000 with TMPDIR unset gives
    // /tmp/waveharvester-1000, then the cache folder's runtime-1000.
    const std::string uid = std::to_string(::getuid());
    std::string temporary = EnvironmentText("TMPDIR");
    if (temporary.empty())
        temporary = "/tmp";
    std::vector<std::string> candidates = {temporary + "/waveharvester-" + uid};
    const std::string cache = ProgramCacheFolder();
    if (!cache.empty())
        candidates.push_back(cache + "/runtime-" + uid);
    return candidates;
}

} // namespace

std::string EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ProgramCacheFolder()
{
    std::string cache = EnvironmentText("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is treated like an unset one.
    if (cache.empty() || cache[0] != '/') {
        const std::string home = EnvironmentText("HOME");
        if (home.empty())
            return "";
        cache = home + "/.cache";
    }
    return cache + "/waveharvester";
}

bool CreateProgramCacheFolder()
{
    const std::string folder = ProgramCacheFolder();
    if (folder.empty())
        return false;
    // Creates each prefix in turn: for /home/u/.cache/waveharvester it makes /home, /home/u,
    // /home/u/.cache and then the whole path, passing over those that exist.
    for (std::string::size_type slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string RegistryFilePath()
{
    std::string path = EnvironmentText("WAVEHARVESTER_REGISTRY");
    if (!path.empty())
        return path;
    std::string config = EnvironmentText("XDG_CONFIG_HOME");
    if (config.empty())
        config = EnvironmentText("HOME") + "/.config";
    return config + "/waveharvester/registry.reg";
}

std::string UserConfigFolder()
{
    const std::string config = EnvironmentText("XDG_CONFIG_HOME");
    return !config.empty() && config.front() == '/' ? config : EnvironmentText("HOME") + "/.config";
}

std::string DriverTurnedOffFile()
{
    return UserConfigFolder() + "/waveharvester/capdrv-off";
}

std::string RuntimeDirectory()
{
    const std::vector<std::string> candidates = Candidates();
    std::string key;
    // The key joins the candidates with newlines, so a changed environment gives a new key and a
    // fresh check, e.g. "/tmp/waveharvester-1000\n/home/u/.cache/waveharvester/runtime-1000\n".
    for (const std::string& candidate : candidates)
        key += candidate + '\n';
    RuntimeFolders& folders = Folders();
    std::lock_guard lock(folders.mutex);
    // Checked once per process and place: a folder of the user's, closed to others, cannot be
    // replaced by anybody else afterwards.
    auto known = folders.chosen.find(key);
    if (known != folders.chosen.end()) {
        // A cached hit clears any earlier problem, so RuntimeDirectoryProblem always describes the
        // latest call.
        folders.problem.clear();
        return known->second;
    }
    std::string problem;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& candidate = candidates[i];
        if (i > 0) {
            // The cache folder and its parents are the user's own; create what is missing.
            CreateProgramCacheFolder();
        }
        std::string why;
        if (PrivateFolder(candidate, &why)) {
            folders.chosen[key] = candidate;
            folders.problem.clear();
            return candidate;
        }
        // The reason reported is the first candidate's, the preferred place.
        if (problem.empty())
            problem = why;
    }
    // Failures are not cached, so the next call checks every candidate again.
    folders.problem = problem;
    SetLastError(ERROR_ACCESS_DENIED);
    return "";
}

std::string RuntimeDirectoryProblem()
{
    RuntimeFolders& folders = Folders();
    std::lock_guard lock(folders.mutex);
    return folders.problem;
}

std::string ObjectScope()
{
    std::string scope = EnvironmentText("WAVEHARVESTER_OBJECT_SCOPE");
    if (!scope.empty())
        return scope;
    // The default scope is built from the real uid, e.g. uid 1000 gives "uid1000".
    return "uid" + std::to_string(::getuid());
}
