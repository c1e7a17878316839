#include "shell/startup.h"

#include "core/text.h"
#include "io/package.h"
#include "log/log.h"
#include "logsink/log_sinks.h"
#include "platform/dir.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/update_lock.h"
#include "update/notify_codes.h"
#include "update/signing.h"
#include "update/update_thread.h"

namespace {

// Scoped like the named mutex that holds it: one copy per session on Windows.
const char kInstanceName[] = "TALLOWMERE_AUTOUPDATE_QZ";

unsigned configThread(void* parameter) {
    ConfigThreadContext* context = static_cast<ConfigThreadContext*>(parameter);
    unsigned started = ConfigThreadProc(context);
    if (started == 0) {
        platform::postNotify(context->window, NOTIFY_CONFIG_FAILED, 0);
    }
    return started;
}

}  // namespace

CommandLineAsk commandLineAsk(const std::string& parameter) {
    if (parameter == "--help" || parameter == "-h") {
        return CommandLineAsk::Help;
    }
    return parameter == "--version" ? CommandLineAsk::Version : CommandLineAsk::Update;
}

std::string usageText() {
    return std::string(
               "usage: autoupdate [PARAMETER]\n"
               "       autoupdate --version | --help\n"
               "  Brings the game in this program's folder up to date from the update "
               "server,\n"
               "  then starts ") +
           LAUNCHER_NAME +
           " there with PARAMETER (the whole command line, unchanged).\n"
           "  The program updates the folder it lies in: copy it into the game's folder.\n"
           "  Its log is log/update.log in that folder.\n"
           "  --version  what this build holds: update server, channel, signing keys, largest "
           "file\n"
           "  --help     this text\n";
}

std::string versionText() {
    std::string keys;
    for (const SigningKey& key : builtInSigningKeys()) {
        keys += (keys.empty() ? "" : ", ") + key.id;
    }
    std::string servers;
    for (const std::string& host : serverHosts(updateServerHost())) {
        servers += (servers.empty() ? "" : ", ") + host;
    }
    return std::string("autoupdate ") + AU_VERSION + "\n" + "update server: " + servers + "\n" +
           "channel: " + updateChannelPath() + "\n" +
           "signing keys: " + (keys.empty() ? "none (releases are taken unsigned)" : keys) + "\n" +
           "largest file: " + std::to_string(PACKAGE_MAX_SIZE) + " bytes (MAX_FILE_SIZE)\n";
}

bool Startup::claimInstance() {
    instance_ = platform::updateLockOpen(kInstanceName);
    return platform::updateLockTry(instance_);
}

void Startup::releaseInstance() {
    platform::updateLockClose(instance_);
    instance_ = 0;
}

std::string Startup::launcherPath() const {
    const std::string named = programDirectory + LAUNCHER_NAME;
    const std::string installed = programDirectory + lowerAscii(LAUNCHER_NAME);
    if (platform::pathKind(named) == platform::PATH_MISSING &&
        platform::pathKind(installed) != platform::PATH_MISSING) {
        return installed;
    }
    return named;
}

bool Startup::findProgramDirectory() {
    programDirectory = platform::processDirectory();
    return !programDirectory.empty();
}

void Startup::startLogging(const std::string& parameter) {
    LogInit((programDirectory + "log/update.log").c_str());
    LogSetOutputs(LOG_DEBUG, "LOGSERVER");
    LogSetOutputs(LOG_ERR, "LOGSERVER,FILE");
    LogSetOutputs(LOG_FATAL, "LOGSERVER,FILE");
    LogPrintErr(LOG_CAT_MAIN, "PARAM: %s", parameter.c_str());
}

bool Startup::startConfiguration(platform::NotifyTarget target) {
    config.window = target;
    config.moduleDirectory = programDirectory;
    config.worker = &updateThread;
    platform::ThreadHandle thread = platform::threadStart(configThread, &config, nullptr);
    if (thread == 0) {
        return false;
    }
    platform::threadClose(thread);
    return true;
}
