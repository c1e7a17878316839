// The update worker. ThreadIf is the small thread base class; UpdateThread runs the update
// once on its own thread: it fetches the server's manifest, downloads every new or newer
// package into the staging folder (update/staging.h) while a small pool unpacks them there,
// then renames the staged files over their targets in manifest order, lets plug-ins register,
// rewrites the local manifest, and reports to the front end only by posting WM_UPDATE_NOTIFY
// to `hwnd` (notify_codes.h). A run that is killed or fails is finished by the next one
// without fetching again what already arrived.
//
// Signed releases: with signingKeys set, the server's manifest is taken only with a signature
// file that one of the keys made over its exact bytes, a serial not below the highest one the
// installation accepted, no expiry passed, and size and sha256 for every item; each package is
// checked against its size and sha256 (in every build, where the manifest states them) before
// it is unpacked.
//
// Files that another program holds (the game, a virus scanner): each replace, move aside or
// removal of a file in the installation, and each rename in the staging folder, is retried
// while it fails as in use or denied (fileRetry, io/file_retry.h), the front end told by
// NOTIFY_WAITING_FOR_FILE; then the run fails with a text that names the file. Every failure
// of a file is reported by its reason (update/file_failure.h) and logged with the system's code.
//
// Runs: the run may be started again once it has ended (a retry after a failure); each run
// begins from nothing but the object's settings.
//
// Threads: the configuration thread sets hwnd, baseDir, host, basePath and signingKeys and
// then calls start() once; from then on only the worker touches the object, except
// stopRequested and endUpdateProcess() below.
//
// End of the process: the one global `updateThread` must never be used after its
// destruction, and a worker or configuration thread may still be running when the front end
// is done. Front ends therefore never return from their entry point: when their loop ends
// they call endUpdateProcess(), which ends the process without running static destructors.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http/vhttp.h"
#include "io/file_retry.h"
#include "platform/file_error.h"
#include "platform/native_types.h"
#include "update/fetch_attempts.h"
#include "update/file_failure.h"
#include "update/layout.h"
#include "update/manifest.h"
#include "update/notify_codes.h"
#include "update/signing.h"
#include "update/staging.h"

class ThreadIf {
public:
    ThreadIf();
    virtual ~ThreadIf();

    // Asks the work to stop; see UpdateThread::stop.
    virtual void stop();
    // The thread's work.
    virtual void run() = 0;

    // Clears stopRequested, sets running and starts the thread on run(). The handle, or 0
    // when no thread could be created (running is then false again). Called again only after
    // the work has ended (for the update, once its last notification came): it first join()s
    // the thread of the time before. Not called by two threads at once.
    platform::ThreadHandle start();
    // Waits for the thread of the last start(), when there is one, and closes its handle.
    void join();

    std::atomic<bool> running;
    std::atomic<bool> stopRequested;  // true until start()
    std::uint32_t threadId;
    platform::ThreadHandle thread;  // 0 until started

private:
    static unsigned threadEntry(void* self);
};

class TransferProgress;

class UpdateThread : public ThreadIf, public FileWaitObserver {
public:
    UpdateThread();
    ~UpdateThread() override;

    // Requests the stop: the run ends at its next step boundary (before a download, before
    // the installs), without a message; then waits for the thread without a time limit and
    // closes its handle. A transfer in flight is not cut: it ends by itself first. Installs
    // once begun are always finished. Not called by the program's own front ends.
    void stop() override;
    // The update run.
    void run() override;

    // A retried file operation waits for `path`: heldFile() names it, NOTIFY_WAITING_FOR_FILE 1
    // is posted. Then the wait ends: NOTIFY_WAITING_FOR_FILE 0. Any thread.
    void fileWaitBegins(const std::string& path) override;
    void fileWaitEnds() override;
    // The file the run waits for (or last waited for), relative to baseDir, GBK. Any thread.
    std::string heldFile() const;

    // Stores the text (GBK) in errorText and posts NOTIFY_ERROR with 0.
    void reportError(const char* text);
    // Reports a file failure at `path` (under baseDir) by its reason: fileFailureText with the
    // path relative to baseDir, `otherwise` for a reason without a text of its own.
    void reportFileError(FileAction action, const platform::FileError& error,
                         const std::string& path, const char* otherwise);
    // Reports that a file under baseDir could not be written (`error`): where one of `names`
    // (relative to baseDir) is a directory, the text names it as what is in the way; otherwise
    // the reason's text for the first name (MSG_DISK_WRITE_ERROR where none fits).
    void reportWriteError(const platform::FileError& error, const std::vector<std::string>& names);
    // The path relative to baseDir, or the path itself when it lies elsewhere.
    std::string relativeName(const std::string& path) const;

    // Fetches basePath + entry.file into the staging folder with `http`, whose callback hears
    // its progress: a package already complete there is kept, a partial one continued; a
    // package that is not the one the entry states is refused. False when it did not arrive or
    // was refused (logged, not reported); `writeError` then tells why the staging folder refused
    // it, FILE_ERROR_NONE when it did not (the transfer or the package failed). Any thread.
    bool downloadPackage(const ManifestEntry& entry, const Staging& staging, VHttp& http,
                         platform::FileError& writeError) const;
    // Renames the entry's staged file over its target under baseDir (retried while another
    // program holds either) and, for an "init" item, runs initPlugin. On failure it has logged
    // and reported the error and returns false.
    bool installPackage(const ManifestEntry& entry, const Staging& staging);
    // Loads the library at `target`, calls its plugin_init and unloads it. On failure it has
    // logged and reported the error and returns false.
    bool initPlugin(const std::string& target);

    ManifestList localEntries;
    ManifestList remoteEntries;
    std::string baseDir;  // installation directory, ending with a separator
    // The running program's file (in baseDir): installed by moving the running one aside to
    // selfPath + ".old", which the next run removes; never removed as a dropped item.
    std::string selfPath;
    std::string host;  // update server, "name[:port]"
    // Other servers with the same releases, turned to when `host` fails over and over
    // (VHttp::otherHosts), for the manifest and the packages alike.
    std::vector<std::string> otherHosts;
    std::string basePath;  // the release's folder on the server, ending with '/'
    // The channel's folder on the server (config.xml, the releases, the object store), ending
    // with '/': objects are named relative to it.
    std::string channelPath;
    std::string manifestName;
    SigningKeys signingKeys;  // empty: releases are taken unsigned
    std::string errorText;    // GBK
    // Package transfers at once (UPDATE_PARALLEL_TRANSFERS by default), each on a connection of
    // its own.
    unsigned transfers;
    VHttp manifestFetcher;  // the server's manifest; reports its failed attempts
    platform::NotifyTarget hwnd;
    FetchAttempts manifestAttempts{hwnd};
    // How operations on held files are retried; its observer is this object. Tests give it a
    // schedule that does not wait for seconds.
    FileRetry fileRetry;

    // Held by the worker from the deletion of the local manifest until the new one is
    // written, and by endUpdateProcess() until the process is gone: an install phase that has
    // begun is always completed, and none begins once the process is ending.
    std::mutex installGuard;

private:
    void post(unsigned code, long arg) const;
    mutable std::mutex heldFileLock_;
    std::string heldFile_;
    // The run from the fetch of the server's manifest on; the caller holds the update lock.
    void runLocked(const std::string& localManifestPath);
    // The run's steps. Each is false when the run ends there; a failure has been logged and
    // reported, a stop request ends it without a message.
    // Fetches and parses the server's manifest into remoteEntries (asking whether the kept one
    // changed, and taking it on 304); with signingKeys, checks its signature and release and
    // stores its serial as accepted; keeps what it took (kept_release.h).
    bool fetchRemoteManifest();
    // Whether `signature` covers `manifest` (logged and reported when not); with `fetch` the
    // signature file is fetched into `signature` first, else the kept one is checked.
    bool signatureHolds(const std::string& manifest, std::string& signature, bool fetch);
    // Whether the signed release may be installed; stores its serial as accepted.
    bool acceptRelease(const ReleaseStamp& stamp);
    // Whether the entry's package is complete in the staging folder already: kept from an
    // earlier run, or all its bytes arrived before a kill (checked and renamed now).
    bool packageAtHand(const ManifestEntry& entry, const Staging& staging) const;
    // Renames a package whose bytes have all arrived from `part` to `package` (retried while
    // another program holds it); false with the reason in `writeError` (logged). Any thread.
    bool completePackage(const std::string& part, const std::string& package,
                         platform::FileError& writeError) const;
    // downloadPackage for updates `first` to `first + count - 1`, those not at hand requested
    // together on `http`'s connection (VHttp::downloadSeveral), each reporting to `progress`
    // and told to `arrived` once complete. The first that did not arrive (its `writeErrors`
    // entry set where the staging folder refused it), or `first + count`. Any thread.
    std::size_t downloadSeveral(const ManifestList& updates, std::size_t first, std::size_t count,
                                const Staging& staging, VHttp& http, TransferProgress& progress,
                                std::vector<platform::FileError>& writeErrors,
                                const std::function<void(std::size_t)>& arrived) const;
    // Whether the package file at `path` is the one `entry` states (packageProblem); a
    // package that is not is logged and deleted.
    bool keepsDigest(const std::string& path, const ManifestEntry& entry) const;
    // Downloads every selected package in order, announcing each one, and unpacks each into
    // the staging folder as soon as it has arrived. With `patches`, an item installed from a
    // content that one of its patches starts from fetches that patch instead and applies it to
    // its installed file; where that fails, the whole package follows.
    bool downloadAll(const ManifestList& updates, const Staging& staging, bool patches = true);
    // Where the entry's package is on the server: its object in the channel's store, else
    // `file` in the release's folder.
    std::string packagePath(const ManifestEntry& entry) const;
    // Starts the journal, deletes the local manifest, moves aside what `layout` finds in the
    // updates' way, installs every staged file in order, removes the files of items the release
    // no longer needs and writes the new local manifest and the installed digests; with no
    // update, only removes and writes (folding in an earlier run's journal). The caller holds
    // installGuard.
    bool installAll(const ManifestList& updates, const LayoutPlan& layout,
                    const std::string& localManifestPath, Staging& staging);
};

// The process's one worker.
extern UpdateThread updateThread;

// Ends the process with `exitCode` safely while other threads may still run: asks the worker
// to stop, waits for an install phase in progress to complete (a download in progress is
// abandoned; nothing on disk depends on it), flushes the log file and ends the process
// without running static destructors. Called by the front ends on the main thread when
// their loop has ended, instead of returning from their entry point.
[[noreturn]] void endUpdateProcess(int exitCode);
