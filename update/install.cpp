#include "core/text.h"
#include "io/file.h"
#include "io/file_retry.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/library.h"
#include "update/messages.h"
#include "update/update_thread.h"

namespace {

bool samePath(std::string a, std::string b) {
    normalizePath(a);
    normalizePath(b);
    return equalsNoCase(a, b);
}

}  // namespace

bool UpdateThread::installPackage(const ManifestEntry& entry, const Staging& staging) {
    const std::string target = installTarget(baseDir, entry);
    const std::string staged = staging.stagedPath(entry);
    if (!entry.path.empty() && !makeParentDirectories(target)) {
        const platform::FileError error = platform::lastFileError();
        reportFileError(CREATING_FILE, error, target, MSG_OPEN_FILE_ERROR);
        return false;
    }
    if (platform::pathKind(target) == platform::PATH_FILE) {
        platform::copyPermissions(target, staged);
    }
    // A running program's file can be renamed but not replaced (Windows): the running copy
    // steps aside, and the next run removes it.
    const bool self = !selfPath.empty() && samePath(target, selfPath);
    const std::string old = target + ".old";
    if (self && platform::pathKind(old) == platform::PATH_DIRECTORY) {
        // Never ours: the running copy only ever steps aside as a file.
        LogPrint(LOG_CAT_RES, LOG_ERR, "A directory is in the way of %s", old.c_str());
        reportError(formatString(MSG_PATH_IN_THE_WAY, relativeName(old).c_str()).c_str());
        return false;
    }
    if (self && platform::pathKind(target) != platform::PATH_MISSING) {
        const platform::FileError error = retryFileOperation(fileRetry, target, [&] {
            return removeDirectoryTree(old) && platform::renameReplacing(target, old);
        });
        if (error.kind != platform::FILE_ERROR_NONE) {
            LogPrint(LOG_CAT_RES, LOG_ERR, "Move %s aside err: %s", target.c_str(),
                     fileErrorText(error).c_str());
            reportFileError(REPLACING_FILE, error, target, MSG_OPEN_FILE_ERROR);
            return false;
        }
    }
    // One step: the target holds its old content or the whole new one, whenever the run ends.
    // The game (or a virus scanner) may hold the target, or a scanner the staged file, a while.
    const platform::FileError error =
        retryFileOperation(fileRetry, target, [&] { return moveOwnFile(staged, target); });
    if (error.kind != platform::FILE_ERROR_NONE) {
        if (self) {
            platform::renameReplacing(old, target);
        }
        LogPrint(LOG_CAT_RES, LOG_ERR, "Open file %s err: %s", target.c_str(),
                 fileErrorText(error).c_str());
        reportFileError(REPLACING_FILE, error, target, MSG_OPEN_FILE_ERROR);
        return false;
    }
    if (entry.init && !initPlugin(target)) {
        return false;
    }
    return true;
}

bool UpdateThread::initPlugin(const std::string& target) {
    platform::LibraryHandle library = platform::libraryLoad(target);
    if (library == 0) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "load library %s err", target.c_str());
        reportError(MSG_PLUGIN_LOAD_ERROR);
        return false;
    }
    typedef unsigned char (*PluginInit)();
    PluginInit pluginInit =
        reinterpret_cast<PluginInit>(platform::librarySymbol(library, "plugin_init"));
    if (pluginInit == nullptr) {
        platform::libraryUnload(library);
        LogPrint(LOG_CAT_RES, LOG_ERR, "get reg func err: %s", target.c_str());
        reportError(MSG_PLUGIN_EXPORT_ERROR);
        return false;
    }
    bool registered = pluginInit() != 0;
    platform::libraryUnload(library);
    if (!registered) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "register err: %s", target.c_str());
        reportError(MSG_PLUGIN_REGISTER_ERROR);
        return false;
    }
    return true;
}
