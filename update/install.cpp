#include "io/file.h"
#include "io/package.h"
#include "log/log.h"
#include "platform/library.h"
#include "update/messages.h"
#include "update/update_thread.h"

bool UpdateThread::installPackage(ManifestEntry& entry) {
    if (!entry.data) {
        reportError(MSG_EMPTY_DATA);
        return false;
    }
    const std::string target = installTarget(baseDir, entry);
    if (!entry.path.empty()) {
        makeParentDirectories(target);
    }

    RefPtr<MemStream> content = unpackPackage(entry.data);
    if (!content) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "unzip %s err", entry.name.c_str());
        reportError(MSG_UNPACK_ERROR);
        return false;
    }

    VFile file;
    if (!file.open(target, VFILE_WRITE)) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Open file %s err", target.c_str());
        reportError(MSG_OPEN_FILE_ERROR);
        return false;
    }
    // A short write, or bytes the system refuses when they are pushed out or at the close,
    // leave a damaged file. An empty content is an empty file.
    const bool written =
        file.writeAll(content->data(), static_cast<int>(content->size())) && file.flush();
    if (!file.close() || !written) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Write file %s err", target.c_str());
        reportError(MSG_WRITE_FILE_ERROR);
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
