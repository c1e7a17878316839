// Progress of an HTTP body transfer. VHttp calls OnProgress synchronously on the thread that
// runs the request, with a value from 0 to 100; the client does not own the callback.
#pragma once

#include <cstdint>

class IHttpCallback {
public:
    virtual void OnProgress(std::int32_t value) = 0;

protected:
    ~IHttpCallback() = default;
};
