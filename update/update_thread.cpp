#include "update/update_thread.h"

#include <cstdio>
#include <unordered_map>

#include "core/text.h"
#include "io/file.h"
#include "log/log.h"
#include "logsink/log_sinks.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "update/fetch_limits.h"
#include "update/kept_release.h"
#include "update/layout.h"
#include "update/messages.h"
#include "update/signing.h"
#include "update/transfer_progress.h"
#include "update/transfer_scheduler.h"
#include "update/unpack_pool.h"

UpdateThread updateThread;

ThreadIf::ThreadIf() : running(false), stopRequested(true), threadId(0), thread(0) {}

ThreadIf::~ThreadIf() {}

void ThreadIf::stop() {
    stopRequested = true;
}

void ThreadIf::join() {
    if (thread != 0) {
        platform::threadWait(thread);
        platform::threadClose(thread);
        thread = 0;
    }
}

platform::ThreadHandle ThreadIf::start() {
    // The work of the time before has ended, its thread at most a few steps from its end.
    join();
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

UpdateThread::UpdateThread()
    : manifestName(LOCAL_MANIFEST_NAME), transfers(UPDATE_PARALLEL_TRANSFERS), hwnd(0) {
    manifestFetcher.callback = &manifestAttempts;
    fileRetry.observer = this;
}

UpdateThread::~UpdateThread() {}

void UpdateThread::stop() {
    // Closing the transfers' sockets from here would race with the worker, which replaces
    // its connections on every attempt; the run looks at stopRequested between its steps.
    stopRequested = true;
    join();
}

void UpdateThread::post(unsigned code, long arg) const {
    platform::postNotify(hwnd, code, arg);
}

void UpdateThread::fileWaitBegins(const std::string& path) {
    {
        std::lock_guard<std::mutex> hold(heldFileLock_);
        heldFile_ = relativeName(path);
    }
    post(NOTIFY_WAITING_FOR_FILE, 1);
}

void UpdateThread::fileWaitEnds() {
    post(NOTIFY_WAITING_FOR_FILE, 0);
}

std::string UpdateThread::heldFile() const {
    std::lock_guard<std::mutex> hold(heldFileLock_);
    return heldFile_;
}

std::string UpdateThread::relativeName(const std::string& path) const {
    if (!baseDir.empty() && path.compare(0, baseDir.size(), baseDir) == 0) {
        return path.substr(baseDir.size());
    }
    return path;
}

void UpdateThread::reportError(const char* text) {
    errorText = text;
    post(NOTIFY_ERROR, 0);
}

void UpdateThread::reportFileError(FileAction action, const platform::FileError& error,
                                   const std::string& path, const char* otherwise) {
    reportError(fileFailureText(action, error.kind, relativeName(path), otherwise).c_str());
}

void UpdateThread::reportWriteError(const platform::FileError& error,
                                    const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (platform::pathKind(baseDir + name) == platform::PATH_DIRECTORY) {
            LogPrint(LOG_CAT_RES, LOG_ERR, "A directory is in the way of %s%s", baseDir.c_str(),
                     name.c_str());
            reportError(formatString(MSG_PATH_IN_THE_WAY, name.c_str()).c_str());
            return;
        }
    }
    reportFileError(CREATING_FILE, error, baseDir + (names.empty() ? std::string() : names[0]),
                    MSG_DISK_WRITE_ERROR);
}

namespace {

// Unpacking runs beside the downloads on the second core, and on a third thread so that a
// long unpack does not hold up the next short one.
const int kUnpackThreads = 2;

// Small packages travel several at a time on one connection, their requests sent together:
// a round trip a batch rather than a package, which over a long link is what small files cost.
const std::uint64_t kSmallPackage = 256 * 1024;
const std::size_t kBatchPackages = 16;
const std::uint64_t kBatchBytes = 2 * 1024 * 1024;

// How many packages from `first` on go out together: the small ones that follow it, within the
// bounds; one when it is not small (or states no size).
std::size_t batchFrom(const ManifestList& updates, std::size_t first) {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    while (first + count < updates.size() && count < kBatchPackages) {
        const ManifestEntry& entry = updates[first + count];
        if (!entry.hasDigest() || entry.size > kSmallPackage ||
            (count > 0 && bytes + entry.size > kBatchBytes)) {
            break;
        }
        bytes += entry.size;
        ++count;
    }
    return count == 0 ? 1 : count;
}

// A package of stated size is not taken longer than that.
std::uint64_t packageBound(const ManifestEntry& entry) {
    return entry.hasDigest() && entry.size < PACKAGE_MAX_DOWNLOAD ? entry.size
                                                                  : PACKAGE_MAX_DOWNLOAD;
}

// A package's bytes go straight into its file in the staging folder; the bytes of an earlier
// attempt or run that the file already holds are continued.
class PackageFile final : public HttpBody {
public:
    explicit PackageFile(const std::string& path) {
        if (file_.open(path, VFILE_APPEND | VFILE_OWN)) {
            const std::int64_t size = fileSize(path);
            held_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        } else {
            fail();
        }
    }
    std::uint64_t held() const override { return held_; }
    void drop() override {
        held_ = 0;
        if (!file_.open(file_.name, VFILE_WRITE | VFILE_OWN)) {
            fail();
        }
    }
    bool begin(std::int64_t) override { return file_.isOpen; }
    bool append(const void* data, std::size_t size) override {
        if (!file_.writeAll(data, static_cast<std::int64_t>(size))) {
            fail();
            return false;
        }
        held_ += size;
        return true;
    }
    // Pushes the bytes out and closes the file; false when the system refused any of them (or
    // the file did not open), error() then telling why.
    bool close() {
        if (file_.isOpen && !file_.flush()) {
            fail();
        }
        if (!file_.close()) {
            fail();
        }
        return error_.kind == platform::FILE_ERROR_NONE;
    }
    const platform::FileError& error() const { return error_; }

private:
    // The first failure stands; it is this thread's.
    void fail() {
        if (error_.kind == platform::FILE_ERROR_NONE) {
            error_ = platform::lastFileError();
            if (error_.kind == platform::FILE_ERROR_NONE) {
                error_.kind = platform::FILE_ERROR_OTHER;
            }
        }
    }

    VFile file_;
    std::uint64_t held_ = 0;
    platform::FileError error_;
};

}  // namespace

// Tells the update's progress what one transfer does; the HTTP client of the transfer's thread
// calls it.
class TransferReport final : public IHttpCallback {
public:
    TransferReport(TransferProgress& progress, std::size_t index)
        : progress_(progress), index_(index) {}

    void OnProgress(std::int32_t) override {}
    void OnReceived(std::uint64_t received, std::uint64_t expected) override {
        progress_.received(index_, received, expected, platform::monotonicMs());
    }
    void OnRetryPause(std::uint32_t ms) override {
        progress_.post(NOTIFY_RETRY_PAUSE, static_cast<long>(ms));
    }

private:
    TransferProgress& progress_;
    std::size_t index_;
};

bool UpdateThread::packageAtHand(const ManifestEntry& entry, const Staging& staging) const {
    const std::string package = staging.packagePath(entry);
    const std::string part = staging.partPath(entry);
    return
        // Complete already, from an earlier run of this release; fetched again when damaged.
        (platform::pathKind(package) == platform::PATH_FILE && keepsDigest(package, entry)) ||
        // All its bytes arrived before a kill took the run, which had still to check them.
        (entry.hasDigest() && platform::pathKind(part) == platform::PATH_FILE &&
         fileSize(part) == static_cast<std::int64_t>(entry.size) && keepsDigest(part, entry) &&
         moveOwnFile(part, package));
}

std::string UpdateThread::packagePath(const ManifestEntry& entry) const {
    return entry.object.empty() ? basePath + entry.file : channelPath + entry.object;
}

bool UpdateThread::downloadPackage(const ManifestEntry& entry, const Staging& staging, VHttp& http,
                                   platform::FileError& writeError) const {
    writeError = platform::FileError();
    if (packageAtHand(entry, staging)) {
        return true;
    }
    const std::string part = staging.partPath(entry);
    PackageFile body(part);
    const bool arrived = http.download(body, host, packagePath(entry), PACKAGE_FETCH_TIMEOUT_MS,
                                       PACKAGE_FETCH_ATTEMPTS, packageBound(entry));
    if (!body.close()) {
        writeError = body.error();
        LogPrint(LOG_CAT_RES, LOG_ERR, "Write package %s err: %s", part.c_str(),
                 fileErrorText(writeError).c_str());
        return false;
    }
    return arrived && keepsDigest(part, entry) &&
           completePackage(part, staging.packagePath(entry), writeError);
}

bool UpdateThread::completePackage(const std::string& part, const std::string& package,
                                   platform::FileError& writeError) const {
    // A virus scanner may still look at the bytes just written.
    writeError = retryFileOperation(fileRetry, part, [&] { return moveOwnFile(part, package); });
    if (writeError.kind != platform::FILE_ERROR_NONE) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Move %s to %s err: %s", part.c_str(), package.c_str(),
                 fileErrorText(writeError).c_str());
        return false;
    }
    return true;
}

std::size_t UpdateThread::downloadSeveral(const ManifestList& updates, std::size_t first,
                                          std::size_t count, const Staging& staging, VHttp& http,
                                          TransferProgress& progress,
                                          std::vector<platform::FileError>& writeErrors,
                                          const std::function<void(std::size_t)>& arrived) const {
    // Those not at hand go out together on one connection; what that does not bring comes one
    // by one, each continuing what it holds.
    std::vector<std::size_t> wanted;
    for (std::size_t i = first; i < first + count; ++i) {
        if (packageAtHand(updates[i], staging)) {
            arrived(i);
        } else {
            wanted.push_back(i);
        }
    }
    std::vector<std::unique_ptr<PackageFile>> bodies;
    std::vector<std::unique_ptr<TransferReport>> reports;
    std::vector<VHttp::DownloadItem> items;
    // One alone goes the plain way, with its attempts and pauses.
    for (std::size_t i : wanted.size() > 1 ? wanted : std::vector<std::size_t>()) {
        bodies.emplace_back(new PackageFile(staging.partPath(updates[i])));
        reports.emplace_back(new TransferReport(progress, i));
        items.push_back(VHttp::DownloadItem{packagePath(updates[i]), bodies.back().get(),
                                            packageBound(updates[i]), reports.back().get()});
    }
    const std::size_t whole = http.downloadSeveral(items, host, PACKAGE_FETCH_TIMEOUT_MS);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const ManifestEntry& entry = updates[wanted[k]];
        const std::string part = staging.partPath(entry);
        if (k >= bodies.size()) {
            reports.emplace_back(new TransferReport(progress, wanted[k]));
        }
        const bool kept = k >= bodies.size() || bodies[k]->close();
        platform::FileError refused = kept ? platform::FileError() : bodies[k]->error();
        if (kept && k < whole && keepsDigest(part, entry)) {
            if (!completePackage(part, staging.packagePath(entry), refused)) {
                writeErrors[wanted[k]] = refused;
                return wanted[k];
            }
            arrived(wanted[k]);
            continue;
        }
        http.callback = reports[k].get();
        const bool got = kept && downloadPackage(entry, staging, http, refused);
        http.callback = nullptr;
        if (!got) {
            if (!kept) {
                LogPrint(LOG_CAT_RES, LOG_ERR, "Write package %s err: %s", part.c_str(),
                         fileErrorText(refused).c_str());
            }
            writeErrors[wanted[k]] = refused;
            return wanted[k];
        }
        arrived(wanted[k]);
    }
    return first + count;
}

bool UpdateThread::keepsDigest(const std::string& path, const ManifestEntry& entry) const {
    const char* problem = packageProblem(path, entry);
    if (problem == nullptr) {
        return true;
    }
    // Bytes that are not the package must not be continued or used by the next run.
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Package %s of item %s refused: %s", entry.file.c_str(),
             entry.name.c_str(), problem);
    platform::deleteFile(path);
    return false;
}

void UpdateThread::run() {
    // A run begins from nothing but the settings, whatever a run before it left.
    localEntries.clear();
    remoteEntries.clear();
    {
        std::lock_guard<std::mutex> hold(heldFileLock_);
        heldFile_.clear();
    }
    makeDirectories(baseDir);
    // The copy of the program that the last run's install moved aside, no longer running (a
    // folder of that name is somebody else's).
    if (!selfPath.empty() && platform::pathKind(selfPath + ".old") != platform::PATH_DIRECTORY) {
        removeDirectoryTree(selfPath + ".old");
    }
    std::string localManifest = baseDir + LOCAL_MANIFEST_NAME;
    normalizePath(localManifest);

    // A file in the installation: every process that updates it meets the same lock, whoever
    // runs it, in whatever session. Held for the run; a process that ends gives it up.
    const std::string lockPath = baseDir + UPDATE_LOCK_NAME;
    platform::FileLockHandle lock = platform::fileLockOpen(lockPath);
    if (lock == 0 && platform::pathKind(lockPath) == platform::PATH_LINK) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Link %s in place of the update lock removed",
                 lockPath.c_str());
        platform::deleteLink(lockPath);
        lock = platform::fileLockOpen(lockPath);
    }
    // Without the lock another session's update could meet this one: what stands in its way
    // stops the run. Only a lock that cannot be had at all (a read-only installation) lets a
    // run go on without it.
    if (lock == 0 && platform::pathKind(lockPath) == platform::PATH_DIRECTORY) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "A directory is in the way of %s", lockPath.c_str());
        reportError(formatString(MSG_PATH_IN_THE_WAY, UPDATE_LOCK_NAME).c_str());
        return;
    }
    if (lock == 0) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Open update lock %s err: %s", lockPath.c_str(),
                 fileErrorText(platform::lastFileError()).c_str());
    } else if (!platform::fileLockTry(lock)) {
        post(NOTIFY_WAITING_FOR_LOCK, 1);
        platform::fileLockWait(lock);
        post(NOTIFY_WAITING_FOR_LOCK, 0);
    }
    runLocked(localManifest);
    if (lock != 0) {
        platform::fileLockRelease(lock);
        platform::fileLockClose(lock);
    }
}

void UpdateThread::runLocked(const std::string& localManifest) {
    manifestFetcher.otherHosts = otherHosts;
    if (!fetchRemoteManifest()) {
        return;
    }
    readLocalManifest(localManifest, localEntries);
    readInstalledDigests(baseDir + INSTALLED_DIGESTS_NAME, localEntries);
    Staging staging(baseDir, host + basePath);
    // What an install that did not finish had put in place already counts as installed.
    const ManifestList journal = staging.readJournal();
    mergeEntries(localEntries, journal);
    const ManifestList updates = selectUpdates(baseDir, localEntries, remoteEntries);
    const LayoutPlan layout = planLayout(baseDir, localEntries, remoteEntries, updates);
    if (!layout.blocked.empty()) {
        // Not this program's to move: the player's, or another program's.
        LogPrint(LOG_CAT_RES, LOG_ERR, "%s%s is in the way of the update", baseDir.c_str(),
                 layout.blocked.c_str());
        reportError(formatString(MSG_PATH_IN_THE_WAY, layout.blocked.c_str()).c_str());
        return;
    }
    for (const ManifestEntry& entry : updates) {
        // Checked before anything is fetched: such a release needs a build with a higher limit.
        const bool tooLarge = entry.hasTargetDigest() ? entry.targetSize >= PACKAGE_MAX_SIZE
                                                      : entry.size > PACKAGE_MAX_DOWNLOAD;
        if (tooLarge) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR,
                     "Item %s of %llu bytes is at or above this build's largest file, %llu bytes "
                     "(MAX_FILE_SIZE)",
                     entry.name.c_str(),
                     static_cast<unsigned long long>(entry.hasTargetDigest() ? entry.targetSize
                                                                             : entry.size),
                     static_cast<unsigned long long>(PACKAGE_MAX_SIZE));
            reportError(MSG_UPDATER_TOO_OLD);
            return;
        }
    }
    // Nothing to install, to remove or to fold in leaves the installation as it is.
    const bool install =
        !updates.empty() || !journal.empty() || !layout.dropped.empty() || !layout.removals.empty();
    if (install && !staging.open()) {
        reportFileError(CREATING_FILE, platform::lastFileError(), staging.root(),
                        MSG_DISK_WRITE_ERROR);
        return;
    }
    if (!downloadAll(updates, staging)) {
        return;
    }
    std::lock_guard<std::mutex> installing(installGuard);
    if (stopRequested) {
        return;
    }
    if (install && !installAll(updates, layout, localManifest, staging)) {
        return;
    }
    staging.removeAll();
    post(NOTIFY_DONE, 0);
}

bool UpdateThread::fetchRemoteManifest() {
    const std::string path = basePath + manifestName;
    const std::string keptPath = baseDir + KEPT_RELEASE_NAME;
    KeptRelease kept;
    const bool haveKept = readKeptRelease(keptPath, kept) && kept.url == host + path;
    const HttpFetchOptions options = manifestFetchOptions(haveKept ? &kept : nullptr);
    RefPtr<MemStream> response;
    const HttpFetchResult fetched = manifestFetcher.fetch(
        response, host, path, MANIFEST_FETCH_TIMEOUT_MS, MANIFEST_FETCH_ATTEMPTS, options);
    // The release this run takes: the kept one when the server says it has not changed.
    KeptRelease taken = kept;
    if (fetched == HTTP_FETCH_BODY && response) {
        taken.url = host + path;
        taken.etag = manifestFetcher.getHeader("ETag");
        taken.lastModified = manifestFetcher.getHeader("Last-Modified");
        taken.manifest.assign(reinterpret_cast<const char*>(response->data()), response->size());
        taken.signature.clear();
    } else if (fetched != HTTP_FETCH_NOT_MODIFIED || !haveKept) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Get config file err");
        // A server that answered has no such release: that is not the network.
        reportError(manifestFetchFailureText(manifestFetcher.statusCode));
        return false;
    }
    response = RefPtr<MemStream>();
    const bool changed = fetched == HTTP_FETCH_BODY;
    const bool signedBuild = !signingKeys.empty();
    // Checked before the parser sees a byte: it works in place on what it is given.
    if (signedBuild && !signatureHolds(taken.manifest, taken.signature, changed)) {
        return false;
    }
    ReleaseStamp stamp;
    std::string text = taken.manifest;
    // A manifest that is not well-formed is as useless as none: nothing is touched.
    if (!parseManifestText(&text[0], text.size(), remoteEntries, signedBuild ? &stamp : nullptr)) {
        reportError(signedBuild ? MSG_SIGNATURE_ERROR : MSG_FETCH_MANIFEST_ERROR);
        return false;
    }
    if (signedBuild && !acceptRelease(stamp)) {
        return false;
    }
    // Only what was taken is kept; a copy that cannot be written costs the next start a fetch.
    if (changed && !writeKeptRelease(keptPath, taken)) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Write %s err", keptPath.c_str());
    }
    return true;
}

bool UpdateThread::signatureHolds(const std::string& manifest, std::string& signature, bool fetch) {
    bool had = !fetch;  // a kept signature file is at hand
    if (fetch) {
        RefPtr<MemStream> answer;
        // Bounded while it arrives: a real one has under 200 bytes.
        manifestFetcher.request(answer, host, basePath + manifestName + SIGNATURE_FILE_SUFFIX,
                                MANIFEST_FETCH_TIMEOUT_MS, MANIFEST_FETCH_ATTEMPTS, 0, -1,
                                SIGNATURE_FILE_MAX_SIZE);
        had = static_cast<bool>(answer);
        if (had) {
            signature.assign(reinterpret_cast<const char*>(answer->data()), answer->size());
        }
    }
    const char* problem = "the signature file cannot be had";
    std::string detail;
    if (had) {
        problem = signatureProblem(signingKeys, manifest.data(), manifest.size(), signature.data(),
                                   signature.size(), detail);
    }
    if (problem != nullptr) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest %s%s refused: %s%s%s", basePath.c_str(),
                 manifestName.c_str(), problem, detail.empty() ? "" : ": ", detail.c_str());
        // Signed with a key that came after this build: only a newer updater can take it.
        reportError(problem == SIGNED_BY_UNKNOWN_KEY ? MSG_UPDATER_TOO_OLD : MSG_SIGNATURE_ERROR);
        return false;
    }
    return true;
}

bool UpdateThread::acceptRelease(const ReleaseStamp& stamp) {
    const std::uint64_t accepted = readAcceptedSerial(baseDir);
    std::string detail;
    if (const char* problem =
            releaseProblem(stamp, remoteEntries, platform::clockNow().seconds, accepted, detail)) {
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "Manifest %s%s refused: %s%s%s", basePath.c_str(),
                 manifestName.c_str(), problem, detail.empty() ? "" : ": ", detail.c_str());
        reportError(MSG_SIGNATURE_ERROR);
        return false;
    }
    if (stamp.serial > accepted) {
        const platform::FileError error =
            retryFileOperation(fileRetry, baseDir + ACCEPTED_SERIAL_NAME,
                               [&] { return writeAcceptedSerial(baseDir, stamp.serial); });
        if (error.kind != platform::FILE_ERROR_NONE) {
            LogPrint(LOG_CAT_RES, LOG_ERR, "Write %s%s err: %s", baseDir.c_str(),
                     ACCEPTED_SERIAL_NAME, fileErrorText(error).c_str());
            reportWriteError(error,
                             {ACCEPTED_SERIAL_NAME, std::string(ACCEPTED_SERIAL_NAME) + ".new"});
            return false;
        }
    }
    return true;
}

bool UpdateThread::downloadAll(const ManifestList& updates, const Staging& staging, bool patches) {
    const std::size_t count = updates.size();
    if (count == 0) {
        return true;
    }
    // What each update fetches: its package, or a patch of the content it was installed with
    // (the same entry with the patch's size, digest and object), applied to its installed file.
    std::unordered_map<std::string, const ManifestEntry*> installed;
    for (const ManifestEntry& entry : localEntries) {
        installed.emplace(entry.name, &entry);
    }
    ManifestList fetches = updates;
    std::vector<std::string> sources(count);
    for (std::size_t i = 0; i < count && patches; ++i) {
        const auto found = installed.find(updates[i].name);
        const ManifestPatch* patch =
            found == installed.end() ? nullptr : choosePatch(updates[i], *found->second);
        const std::string source =
            patch == nullptr ? std::string() : installTarget(baseDir, *found->second);
        if (patch != nullptr && platform::pathKind(source) == platform::PATH_FILE) {
            fetches[i].size = patch->size;
            fetches[i].sha256 = patch->sha256;
            fetches[i].object = patch->object;
            sources[i] = source;
        }
    }
    UnpackPool pool(kUnpackThreads);
    std::vector<std::uint64_t> sizes;
    for (const ManifestEntry& entry : fetches) {
        sizes.push_back(entry.hasDigest() ? entry.size : 0);
    }
    TransferProgress progress(sizes, [this](unsigned code, long arg) { post(code, arg); });
    progress.begin(platform::monotonicMs());
    // Filled by the transfer threads, each at its own index.
    std::vector<std::size_t> jobs(count, 0);
    std::vector<platform::FileError> writeErrors(count);
    TransferScheduler scheduler(transfers);
    for (const std::unique_ptr<VHttp>& client : scheduler.clients()) {
        client->otherHosts = otherHosts;
    }
    const auto arrived = [&](std::size_t index) {
        const std::string fetched = staging.packagePath(fetches[index]);
        const std::int64_t size = fileSize(fetched);
        progress.completed(index, size > 0 ? static_cast<std::uint64_t>(size) : 0,
                           platform::monotonicMs());
        const ManifestEntry& entry = updates[index];
        jobs[index] = sources[index].empty()
                          ? pool.add(fetched, staging.stagedPath(entry))
                          : pool.addPatch(fetched, sources[index], staging.stagedPath(entry),
                                          entry.targetSize, entry.targetSha256);
    };
    // A patch that cannot be had is no failure either: its item's whole package follows.
    std::vector<char> patchMissed(count, 0);
    const std::size_t failed = scheduler.run(
        count, [&](std::size_t first) { return batchFrom(fetches, first); },
        [&](std::size_t first, std::size_t taken, VHttp& http) {
            const std::size_t end = first + taken;
            std::size_t next = first;
            while (next < end) {
                const std::size_t missing = downloadSeveral(fetches, next, end - next, staging,
                                                            http, progress, writeErrors, arrived);
                if (missing == end || sources[missing].empty() ||
                    writeErrors[missing].kind != platform::FILE_ERROR_NONE) {
                    return missing;
                }
                patchMissed[missing] = 1;
                progress.completed(missing, 0, platform::monotonicMs());
                next = missing + 1;
            }
            return end;
        },
        stopRequested);
    if (failed < count) {
        if (!stopRequested) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "install file item %s err",
                     updates[failed].name.c_str());
            if (writeErrors[failed].kind == platform::FILE_ERROR_NONE) {
                reportError(MSG_DOWNLOAD_ERROR);
            } else {
                reportFileError(CREATING_FILE, writeErrors[failed],
                                staging.packagePath(updates[failed]), MSG_DISK_WRITE_ERROR);
            }
        }
        return false;
    }
    const std::vector<PackageResult>& results = pool.finish();
    // A patch that did not apply is no failure of the update: the whole package comes instead.
    ManifestList whole;
    for (std::size_t i = 0; i < count; ++i) {
        const ManifestEntry& entry = updates[i];
        const PackageResult result = patchMissed[i] ? PACKAGE_UNREADABLE : results[jobs[i]];
        if (result == PACKAGE_UNPACKED) {
            continue;
        }
        if (!sources[i].empty() && result != PACKAGE_WRITE_FAILED) {
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Item %s: the whole package is fetched instead",
                     entry.name.c_str());
            whole.push_back(entry);
            continue;
        }
        if (result == PACKAGE_TARGET_UNCREATABLE || result == PACKAGE_WRITE_FAILED) {
            LogPrint(LOG_CAT_RES, LOG_ERR, "Write file %s err: %s",
                     staging.stagedPath(entry).c_str(),
                     fileErrorText(pool.errors()[jobs[i]]).c_str());
            reportFileError(CREATING_FILE, pool.errors()[jobs[i]], staging.stagedPath(entry),
                            MSG_DISK_WRITE_ERROR);
            return false;
        }
        LogPrint(LOG_CAT_RES, LOG_ERR, "unzip %s err", entry.name.c_str());
        reportError(MSG_UNPACK_ERROR);
        return false;
    }
    return downloadAll(whole, staging, false);
}

bool UpdateThread::installAll(const ManifestList& updates, const LayoutPlan& layout,
                              const std::string& localManifest, Staging& staging) {
    // The journal first: from the deletion on it is what knows the installation. With nothing
    // to install, the journal of an earlier run stays that until the local manifest is written.
    if (!updates.empty()) {
        if (!staging.startJournal(localEntries)) {
            const platform::FileError error = platform::lastFileError();
            LogPrint(LOG_CAT_MAIN, LOG_ERR, "Write journal in %s err: %s", staging.root().c_str(),
                     fileErrorText(error).c_str());
            reportFileError(CREATING_FILE, error, staging.root(), MSG_DISK_WRITE_ERROR);
            return false;
        }
        platform::deleteFile(localManifest);
    }
    for (std::size_t i = 0; i < layout.aside.size(); ++i) {
        // Kept in the staging folder until the run has succeeded.
        const std::string aside = staging.asidePath(i);
        const platform::FileError error = retryFileOperation(fileRetry, layout.aside[i], [&] {
            return removeDirectoryTree(aside) && platform::renameReplacing(layout.aside[i], aside);
        });
        if (error.kind != platform::FILE_ERROR_NONE) {
            LogPrint(LOG_CAT_RES, LOG_ERR, "Move %s aside err: %s", layout.aside[i].c_str(),
                     fileErrorText(error).c_str());
            reportFileError(REPLACING_FILE, error, layout.aside[i], MSG_OPEN_FILE_ERROR);
            return false;
        }
    }
    const std::size_t count = updates.size();
    std::size_t number = 0;
    for (const ManifestEntry& entry : updates) {
        post(NOTIFY_INSTALL_PROGRESS, packFileProgress(count, ++number));
        if (!installPackage(entry, staging)) {
            return false;
        }
        staging.journalInstalled(entry);
    }
    for (const std::string& path : layout.removals) {
        // The running program's file is never removed under it.
        if (equalsNoCase(path, selfPath)) {
            continue;
        }
        const platform::FileError error =
            retryFileOperation(fileRetry, path, [&] { return removeInstalledFile(baseDir, path); });
        if (error.kind == platform::FILE_ERROR_NONE) {
            continue;
        }
        LogPrint(LOG_CAT_RES, LOG_ERR, "Remove %s err: %s", path.c_str(),
                 fileErrorText(error).c_str());
        // A file that another program holds is removed by a later run, once the player closed
        // it: the run fails and keeps its entry. One that can never go (a folder of the
        // player's in its place) must not stop every run.
        if (fileErrorMayPass(error.kind)) {
            reportFileError(REPLACING_FILE, error, path, MSG_OPEN_FILE_ERROR);
            return false;
        }
    }
    mergeEntries(localEntries, updates);
    dropEntries(localEntries, layout.dropped);
    std::string failure;
    platform::FileError error = retryFileOperation(fileRetry, localManifest, [&] {
        return writeLocalManifest(localManifest, localEntries, failure);
    });
    if (error.kind != platform::FILE_ERROR_NONE) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Write local manifest %s err: %s", localManifest.c_str(),
                 fileErrorText(error).c_str());
        // Its own texts tell a full disk or a failed write.
        reportError(fileErrorMayPass(error.kind)
                        ? formatString(MSG_FILE_IN_USE, relativeName(localManifest).c_str()).c_str()
                        : failure.c_str());
        return false;
    }
    // After the manifest, and no reason to fail a complete install: digests left older than it
    // (a kill, a full disk) only make the next run fetch the items they name again.
    const std::string digests = baseDir + INSTALLED_DIGESTS_NAME;
    error = retryFileOperation(fileRetry, digests,
                               [&] { return writeInstalledDigests(digests, localEntries); });
    if (error.kind != platform::FILE_ERROR_NONE) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Write %s err: %s", digests.c_str(),
                 fileErrorText(error).c_str());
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
