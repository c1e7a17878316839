// Tells the front end of a fetch's failed attempts: an HTTP callback that posts
// NOTIFY_FETCH_ATTEMPTS, and NOTIFY_RETRY_PAUSE for the pause after one, to the target it
// refers to, on the thread that runs the request. The target is read at each post, so it may
// be set after construction; it must outlive the object.
#pragma once

#include <cstdint>

#include "http/http_callback.h"
#include "platform/notify.h"
#include "update/notify_codes.h"

class FetchAttempts : public IHttpCallback {
public:
    explicit FetchAttempts(const platform::NotifyTarget& target) : target_(target) {}

    // The fetches it serves are small documents: their percentage is not shown.
    void OnProgress(std::int32_t /*value*/) override {}
    void OnAttemptFailed(std::uint32_t attempts) override {
        platform::postNotify(target_, NOTIFY_FETCH_ATTEMPTS, static_cast<long>(attempts));
    }
    void OnRetryPause(std::uint32_t ms) override {
        platform::postNotify(target_, NOTIFY_RETRY_PAUSE, static_cast<long>(ms));
    }

private:
    const platform::NotifyTarget& target_;
};
