// The start-up sequence that both front ends run on their main thread, one step after the
// other: claimInstance, findProgramDirectory, startLogging and, once the front end can receive
// notifications, startConfiguration. Each step gives its result; the front end ends quietly on
// a failed one. The object must outlive the configuration thread (front ends keep it in static
// storage) and belongs to the main thread.
#pragma once

#include <string>

#include "platform/native_types.h"
#include "update/config_thread.h"

// The game's main launcher, in the program's directory.
const char LAUNCHER_NAME[] = "TlmLauncher.exe";

// What a command line asks of the program besides an update: its parameter is a game's, passed
// on to the launcher, unless it is one of these alone.
enum class CommandLineAsk {
    Update,   // anything else: update, then hand the parameter on
    Help,     // "--help" or "-h": the usage
    Version,  // "--version": what the build holds
};
CommandLineAsk commandLineAsk(const std::string& parameter);
// The usage, in English, lines ending with '\n'.
std::string usageText();
// What this build holds, in English: its version, update server and channel, the ids of the
// keys releases must be signed with, and its largest file.
std::string versionText();

class Startup {
public:
    Startup() = default;
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Takes the single-instance guard; false when another copy of the program holds it.
    bool claimInstance();
    // Gives the guard up, so that a copy that the main launcher starts at once is not refused.
    void releaseInstance();
    // The main launcher's file: LAUNCHER_NAME in the program's directory, or, where no file of
    // that name is, the lower-case name an install from a manifest gives it (on a system whose
    // names tell case apart).
    std::string launcherPath() const;
    // Sets programDirectory; false when the system cannot tell where the program is.
    bool findProgramDirectory();
    // Opens log/update.log under the program directory, sends debug records to the log server
    // and errors to the log file as well, and logs the launch parameter.
    void startLogging(const std::string& parameter);
    // Starts the configuration thread, which configures and starts the update worker; the
    // worker's notifications go to `target`, and NOTIFY_CONFIG_FAILED when the configuration
    // ends without a worker. False when no thread could be started.
    bool startConfiguration(platform::NotifyTarget target);

    std::string programDirectory;  // ends with a separator
    ConfigThreadContext config;    // read by the configuration thread once it runs

private:
    platform::LockHandle instance_ = 0;
};
