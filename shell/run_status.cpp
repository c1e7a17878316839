#include "shell/run_status.h"

#include "update/notify_codes.h"

void RunStatus::take(unsigned code, long arg, std::int64_t nowMs) {
    if (failed()) {
        return;
    }
    switch (code) {
        case NOTIFY_FETCH_ATTEMPTS:
            failedAttempts = static_cast<std::uint32_t>(arg);
            break;
        case NOTIFY_WAITING_FOR_LOCK:
            waitingForLock = arg != 0;
            break;
        case NOTIFY_WAITING_FOR_FILE:
            waitingForFile = arg != 0;
            break;
        case NOTIFY_FILE_PROGRESS:
            phase = RunPhase::Downloading;
            progress.onFileProgress(arg);
            break;
        case NOTIFY_TRANSFER_PROGRESS:
            progress.onTransferProgress(static_cast<std::uint32_t>(arg));
            break;
        case NOTIFY_UPDATE_SIZE:
            meter.startTransfer(nowMs);
            meter.setTotal(unpackByteCount(arg));
            break;
        case NOTIFY_UPDATE_BYTES:
            meter.sample(unpackByteCount(arg), nowMs);
            break;
        case NOTIFY_RETRY_PAUSE:
            retryEndsMs = nowMs + arg;
            break;
        case NOTIFY_INSTALL_PROGRESS:
            phase = RunPhase::Installing;
            progress.onFileProgress(arg);
            break;
        case NOTIFY_ERROR:
            phase = RunPhase::Failed;
            break;
        case NOTIFY_CONFIG_FAILED:
            phase = RunPhase::ConfigFailed;
            break;
        default:
            break;
    }
}
