#include "update/update_thread.h"

#include <cstdio>

#include "io/file.h"
#include "log/log.h"
#include "logsink/log_sinks.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/update_lock.h"
#include "update/fetch_limits.h"
#include "update/messages.h"

UpdateThread updateThread;

ThreadIf::ThreadIf() : running(false), stopRequested(true), threadId(0), thread(0) {}

ThreadIf::~ThreadIf() {}

void ThreadIf::stop() {
    stopRequested = true;
}

platform::ThreadHandle ThreadIf::start() {
    stopRequested = false;
    running = true;
    thread = platform::threadStart(threadEntry, this, &threadId);
    if (thread == 0) {
        running = false;
    }
    return thread;
}

unsigned ThreadIf::threadEntry(void* self) {
    ThreadIf* object = static_cast<ThreadIf*>(self);
    object->run();
    object->running = false;
    return 0;
}

UpdateThread::UpdateThread() : manifestName(LOCAL_MANIFEST_NAME), hwnd(0) {
    downloader.callback = this;
    manifestFetcher.callback = &manifestAttempts;
}

UpdateThread::~UpdateThread() {}

void UpdateThread::stop() {
    // Closing the transfers' sockets from here would race with the worker, which replaces
    // its connections on every attempt; the run looks at stopRequested between its steps.
    stopRequested = true;
    if (thread != 0) {
        platform::threadWait(thread);
        platform::threadClose(thread);
        thread = 0;
    }
}

void UpdateThread::post(unsigned code, long arg) {
    platform::postNotify(hwnd, code, arg);
}

void UpdateThread::OnProgress(std::int32_t value) {
    post(NOTIFY_TRANSFER_PROGRESS, value);
}

void UpdateThread::OnReceived(std::uint32_t received, std::uint32_t expected) {
    TransferPosts& posts = transferPosts_;
    if (!posts.sizePosted || posts.size != expected) {
        post(NOTIFY_TRANSFER_SIZE, static_cast<long>(expected));
        posts.sizePosted = true;
        posts.size = expected;
    }
    std::int64_t now = platform::monotonicMs();
    // Whole per cent of the length: the count shown keeps up with the bar.
    std::uint32_t percent =
        expected == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t(received) * 100 / expected);
    bool last = expected != 0 && received >= expected;
    if (last || !posts.bytesPosted || percent != posts.percent ||
        now - posts.bytesPostedAt >= TRANSFER_BYTES_INTERVAL_MS) {
        post(NOTIFY_TRANSFER_BYTES, static_cast<long>(received));
        posts.bytesPosted = true;
        posts.bytesPostedAt = now;
        posts.percent = percent;
    }
}

void UpdateThread::reportError(const char* text) {
    errorText = text;
    post(NOTIFY_ERROR, 0);
}

bool UpdateThread::downloadPackage(ManifestEntry& entry) {
    transferPosts_ = TransferPosts();
    RefPtr<MemStream> body;
    downloader.request(body, host, basePath + entry.file, PACKAGE_FETCH_TIMEOUT_MS,
                       PACKAGE_FETCH_ATTEMPTS, 0, -1);
    if (!body) {
        return false;
    }
    entry.data = body;
    return true;
}

void UpdateThread::run() {
    makeDirectories(baseDir);
    std::string localManifest = baseDir + LOCAL_MANIFEST_NAME;
    normalizePath(localManifest);

    // The handle stays open for the life of the process, as the lock is taken once per run.
    platform::LockHandle lock = platform::updateLockOpen(localManifest);
    if (lock != 0) {
        platform::updateLockWait(lock);
    }
    runLocked(localManifest);
    if (lock != 0) {
        platform::updateLockRelease(lock);
    }
}

void UpdateThread::runLocked(const std::string& localManifest) {
    if (!fetchRemoteManifest()) {
        return;
    }
    readLocalManifest(localManifest, localEntries);
    ManifestList updates = selectUpdates(baseDir, localEntries, remoteEntries);
    if (!downloadAll(updates)) {
        return;
    }
    std::lock_guard<std::mutex> installing(installGuard);
    if (stopRequested) {
        return;
    }
    if (installAll(updates, localManifest)) {
        post(NOTIFY_DONE, 0);
    }
}

bool UpdateThread::fetchRemoteManifest() {
    RefPtr<MemStream> response;
    manifestFetcher.request(response, host, basePath + manifestName, MANIFEST_FETCH_TIMEOUT_MS,
                            MANIFEST_FETCH_ATTEMPTS, 0, -1);
    if (!response) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Get config file err");
        reportError(MSG_FETCH_MANIFEST_ERROR);
        return false;
    }
    // A manifest that is not well-formed is as useless as none: nothing is touched.
    if (!parseManifestText(reinterpret_cast<char*>(response->data()), response->size(),
                           remoteEntries)) {
        reportError(MSG_FETCH_MANIFEST_ERROR);
        return false;
    }
    return true;
}

bool UpdateThread::downloadAll(ManifestList& updates) {
    const long count = static_cast<long>(updates.size());
    for (long i = 0; i < count; ++i) {
        if (stopRequested) {
            return false;
        }
        ManifestEntry& entry = updates[static_cast<std::size_t>(i)];
        post(NOTIFY_FILE_PROGRESS, packFileProgress(count, i + 1));
        if (!downloadPackage(entry)) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "install file item %s err", entry.name.c_str());
            reportError(MSG_DOWNLOAD_ERROR);
            return false;
        }
    }
    return true;
}

bool UpdateThread::installAll(ManifestList& updates, const std::string& localManifest) {
    if (updates.empty()) {
        return true;
    }
    platform::deleteFile(localManifest);
    const long count = static_cast<long>(updates.size());
    long number = 0;
    for (ManifestEntry& entry : updates) {
        post(NOTIFY_INSTALL_PROGRESS, packFileProgress(count, ++number));
        if (!installPackage(entry)) {
            return false;
        }
        mergeEntry(localEntries, entry);
    }
    std::string failure;
    if (!writeLocalManifest(localManifest, localEntries, failure)) {
        reportError(failure.c_str());
        return false;
    }
    return true;
}

void endUpdateProcess(int exitCode) {
    updateThread.stopRequested = true;
    // Never unlocked: the process ends while holding it.
    updateThread.installGuard.lock();
    LogFlush();
    std::fflush(nullptr);
    platform::processExit(exitCode);
}
