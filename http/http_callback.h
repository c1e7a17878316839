// What an HTTP request tells while it runs. VHttp calls these synchronously on the thread that
// runs the request; the client does not own the callback. Only OnProgress must be implemented.
#pragma once

#include <cstdint>

class IHttpCallback {
public:
    // Percentage of a counted body, from 0 to 100.
    virtual void OnProgress(std::int32_t value) = 0;
    // After each piece of a body: the body's bytes received so far (a resumed body counts
    // what earlier attempts kept) and its announced length, 0 when none was announced.
    virtual void OnReceived(std::uint64_t /*received*/, std::uint64_t /*expected*/) {}
    // An attempt failed in a way that is retried; `attempts` counts the attempts made so far
    // by this call, 1-based. Called after the last attempt as well.
    virtual void OnAttemptFailed(std::uint32_t /*attempts*/) {}
    // A pause of `ms` milliseconds begins now; the next attempt follows at its end.
    virtual void OnRetryPause(std::uint32_t /*ms*/) {}

protected:
    ~IHttpCallback() = default;
};
