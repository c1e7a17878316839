// autoupdate for Linux terminals: the same start-up, update run and hand-off as the Windows
// program, with two progress bars on the terminal in place of the splash window.
//   autoupdate [parameter words...]
// Exit codes: 0 after the hand-off (or when another copy runs), 1 when the update failed,
// 130 when interrupted.
#include <csignal>
#include <cstdio>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "log/log.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "shell/startup.h"
#include "shell/terminal_bars.h"
#include "update/messages.h"
#include "update/update_thread.h"

namespace {

const char kLauncherName[] = "TlmLauncher.exe";
const unsigned kBarColumns = 40;

volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) {
    interrupted = 1;
}

Startup startup;

// The program's texts are GBK; terminals speak UTF-8.
std::string gbkToUtf8(const std::string& text) {
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return text;
    }
    std::string in = text;
    std::string out(text.size() * 2 + 4, '\0');
    char* inPtr = &in[0];
    std::size_t inLeft = in.size();
    char* outPtr = &out[0];
    std::size_t outLeft = out.size();
    std::size_t result = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) {
        return text;
    }
    out.resize(out.size() - outLeft);
    return out;
}

class TerminalBars {
public:
    TerminalBars() : live_(isatty(STDOUT_FILENO) == 1), drawn_(false) {}

    void update(const ProgressState& state, bool packageStarted) {
        std::string overall = terminalOverallLine(state, kBarColumns);
        std::string package = terminalPackageLine(state, kBarColumns);
        if (overall.empty()) {
            return;
        }
        if (live_) {
            // Both lines are redrawn in place: back to the first line, then each one cleared.
            std::printf("%s\r\033[K%s\n\033[K%s", drawn_ ? "\033[1A" : "", overall.c_str(),
                        package.c_str());
            drawn_ = true;
        } else if (packageStarted) {
            std::printf("%s\n", overall.c_str());
        }
        std::fflush(stdout);
    }

    void finish() {
        if (live_ && drawn_) {
            std::printf("\n");
            std::fflush(stdout);
        }
        drawn_ = false;
    }

private:
    bool live_;
    bool drawn_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!startup.claimInstance()) {
        std::fprintf(stderr, "%s\n", gbkToUtf8(MSG_SECOND_INSTANCE).c_str());
        return 0;
    }
    if (!startup.findProgramDirectory()) {
        return 0;
    }

    std::string parameter;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            parameter += ' ';
        }
        parameter += argv[i];
    }
    startup.startLogging(parameter);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    platform::NotifyTarget receiver = platform::notifyReceiverCreate();
    if (!startup.startConfiguration(receiver)) {
        return 0;
    }

    TerminalBars bars;
    ProgressState state;
    for (;;) {
        platform::Notification n{};
        bool arrived = platform::notifyReceive(receiver, &n, 100);
        if (interrupted) {
            bars.finish();
            std::fprintf(stderr, "autoupdate: interrupted\n");
            endUpdateProcess(130);
        }
        if (!arrived) {
            continue;
        }
        switch (n.code) {
            case NOTIFY_FILE_PROGRESS:
                state.onFileProgress(n.arg);
                bars.update(state, true);
                break;
            case NOTIFY_TRANSFER_PROGRESS:
                state.onTransferProgress(static_cast<std::uint32_t>(n.arg));
                bars.update(state, false);
                break;
            case NOTIFY_ERROR:
                bars.finish();
                std::fprintf(stderr, "%s\n", gbkToUtf8(updateThread.errorText).c_str());
                endUpdateProcess(1);
            case NOTIFY_CONFIG_FAILED:
                bars.finish();
                std::fprintf(stderr, "autoupdate: no update configuration from %s\n",
                             startup.config.serverHost.c_str());
                endUpdateProcess(1);
            case NOTIFY_DONE: {
                bars.finish();
                // A copy that the main launcher starts at once is not refused.
                startup.releaseInstance();
                LogPrintErr(LOG_CAT_MAIN, "New Param: %s", parameter.c_str());
                std::vector<std::string> arguments;
                if (!parameter.empty()) {
                    arguments.push_back(parameter);
                }
                platform::processStart(startup.programDirectory + kLauncherName, arguments);
                endUpdateProcess(0);
            }
            default:
                break;
        }
    }
}
