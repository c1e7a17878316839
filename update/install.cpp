#include "io/file.h"
#include "log/log.h"
#include "platform/dir.h"
#include "platform/library.h"
#include "update/messages.h"
#include "update/update_thread.h"

bool UpdateThread::installPackage(const ManifestEntry& entry, const Staging& staging) {
    const std::string target = installTarget(baseDir, entry);
    if (!entry.path.empty()) {
        makeParentDirectories(target);
    }
    // One step: the target holds its old content or the whole new one, whenever the run ends.
    if (!moveOwnFile(staging.stagedPath(entry), target)) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Open file %s err", target.c_str());
        reportError(MSG_OPEN_FILE_ERROR);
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
