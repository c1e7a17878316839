// autoupdate for Linux terminals: the same start-up, update run and hand-off as the Windows
// program, with a status line and two progress bars on the terminal in place of the splash
// window.
//   autoupdate [parameter words...] | --help | --version
// Exit codes: 0 after the hand-off (or when another copy runs, or after --help or --version),
// 1 when the update failed, 130 when interrupted.
#include <csignal>
#include <cstdio>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "shell/run_status.h"
#include "shell/startup.h"
#include "shell/terminal_bars.h"
#include "update/messages.h"
#include "update/update_thread.h"

namespace {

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

// The status line, with the two bars above it once downloads begin. On a terminal the lines
// are redrawn in place; otherwise a line is written when the phase, the failed attempts, the
// package, the installed item or the wait change, or a pause before an attempt begins.
class TerminalBars {
public:
    TerminalBars() : live_(isatty(STDOUT_FILENO) == 1), drawn_(0) {}

    void update(const RunStatus& status, std::int64_t nowMs) {
        std::vector<std::string> lines;
        std::string overall = terminalOverallLine(status.progress, kBarColumns);
        if (!overall.empty()) {
            lines.push_back(overall);
            lines.push_back(terminalPackageLine(status.progress, kBarColumns));
        }
        // A file's name in it is GBK.
        std::string line = gbkToUtf8(terminalStatusLine(status, nowMs));
        if (line.empty()) {
            return;
        }
        lines.push_back(line);
        if (live_) {
            if (lines == shown_) {
                return;
            }
            redraw(lines);
            shown_ = lines;
        } else {
            logChange(status, overall, line);
        }
        std::fflush(stdout);
    }

    void finish() {
        if (live_ && drawn_ > 0) {
            std::printf("\n");
            std::fflush(stdout);
        }
        drawn_ = 0;
    }

private:
    // Back to the first line drawn, then each line cleared and written; lines drawn before and
    // not given now are left blank.
    void redraw(const std::vector<std::string>& lines) {
        std::string out;
        if (drawn_ > 1) {
            out += "\033[" + std::to_string(drawn_ - 1) + "A";
        }
        out += "\r";
        std::size_t count = lines.size() > drawn_ ? lines.size() : drawn_;
        for (std::size_t i = 0; i < count; ++i) {
            out += i > 0 ? "\n\033[K" : "\033[K";
            if (i < lines.size()) {
                out += lines[i];
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        drawn_ = count;
    }

    void logChange(const RunStatus& status, const std::string& overall, const std::string& line) {
        Seen now{status.phase,          status.failedAttempts, status.progress.packageNumber,
                 status.waitingForLock, status.retryEndsMs,    status.waitingForFile};
        if (now.waitingForFile && !seen_.waitingForFile) {
            std::printf("%s\n", line.c_str());
        } else if (now.phase == RunPhase::Downloading) {
            if (now.number != seen_.number || seen_.phase != RunPhase::Downloading) {
                std::printf("%s\n", overall.c_str());
            }
        } else if (now.phase != seen_.phase || now.attempts != seen_.attempts ||
                   now.number != seen_.number || now.waiting != seen_.waiting ||
                   now.retryEndsMs != seen_.retryEndsMs) {
            std::printf("%s\n", line.c_str());
        }
        seen_ = now;
    }

    struct Seen {
        RunPhase phase = RunPhase::Loading;
        std::uint32_t attempts = 0;
        std::uint32_t number = 0;
        bool waiting = false;
        std::int64_t retryEndsMs = 0;  // a line for each pause as it begins
        bool waitingForFile = false;
    };

    bool live_;
    std::size_t drawn_;
    std::vector<std::string> shown_;
    Seen seen_{RunPhase::Loading, 0, ~0u, false, 0, false};
};

}  // namespace

int main(int argc, char** argv) {
    std::string parameter;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            parameter += ' ';
        }
        parameter += argv[i];
    }
    switch (commandLineAsk(parameter)) {
        case CommandLineAsk::Help:
            std::fputs(usageText().c_str(), stdout);
            return 0;
        case CommandLineAsk::Version:
            std::fputs(versionText().c_str(), stdout);
            return 0;
        case CommandLineAsk::Update:
            break;
    }
    if (!startup.claimInstance()) {
        std::fprintf(stderr, "%s\n", gbkToUtf8(MSG_SECOND_INSTANCE).c_str());
        return 0;
    }
    if (!startup.findProgramDirectory()) {
        return 0;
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
    RunStatus status;
    bars.update(status, platform::monotonicMs());
    for (;;) {
        platform::Notification n{};
        bool arrived = platform::notifyReceive(receiver, &n, 100);
        if (interrupted) {
            bars.finish();
            std::fprintf(stderr, "autoupdate: interrupted\n");
            endUpdateProcess(130);
        }
        std::int64_t now = platform::monotonicMs();
        if (arrived) {
            status.take(n.code, n.arg, now);
            if (n.code == NOTIFY_WAITING_FOR_FILE && n.arg != 0) {
                status.heldFile = updateThread.heldFile();
            }
        }
        // Redrawn without news too, so a stalled transfer's speed falls.
        bars.update(status, now);
        if (!arrived) {
            continue;
        }
        switch (n.code) {
            case NOTIFY_ERROR:
                bars.finish();
                std::fprintf(stderr, "%s\n", gbkToUtf8(updateThread.errorText).c_str());
                endUpdateProcess(1);
            case NOTIFY_CONFIG_FAILED:
                bars.finish();
                std::fprintf(stderr, "%s\n", gbkToUtf8(MSG_FETCH_CONFIG_ERROR).c_str());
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
                const std::string launcher = startup.launcherPath();
                if (!platform::processStart(launcher, arguments)) {
                    LogPrint(LOG_CAT_MAIN, LOG_ERR, "Start %s err", launcher.c_str());
                    std::fprintf(stderr, "%s\n",
                                 gbkToUtf8(formatString(MSG_LAUNCH_ERROR, LAUNCHER_NAME)).c_str());
                    endUpdateProcess(1);
                }
                endUpdateProcess(0);
            }
            default:
                break;
        }
    }
}
