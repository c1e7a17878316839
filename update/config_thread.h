// The configuration thread: fetches the remote configuration document, finds the current
// version folder in it, gives the update worker its four parameters and starts it. It runs
// once and ends by itself; each failed attempt of the fetch is posted to the window
// (NOTIFY_FETCH_ATTEMPTS); on any failure it ends without starting the worker and without
// telling the front end more.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/native_types.h"

class UpdateThread;

// The compiled-in update servers, "name[:port]", several separated by ';' (the
// UPDATE_SERVER_HOST build setting): tried in order, a server that fails over and over hands
// over to the next.
const char* updateServerHost();
// The servers of such a text, in order, without spaces around them.
std::vector<std::string> serverHosts(const std::string& text);
// The channel's folder on the server, where config.xml and the releases are.
const char* updateChannelPath();

// What the configuration thread works with. It must outlive the thread; the front ends keep
// one in static storage. The creating thread fills it before starting the thread.
struct ConfigThreadContext {
    platform::WindowHandle window = 0;  // receives the worker's notifications
    std::string moduleDirectory;        // the program's directory, with its final separator
    UpdateThread* worker = nullptr;     // the worker to configure and start
    std::string serverHost = updateServerHost();
};

// The thread routine; `parameter` is a ConfigThreadContext. Returns 1 when the worker was
// started, 0 otherwise. Windows: wrap it for CreateThread or start it with
// platform::threadStart.
unsigned ConfigThreadProc(void* parameter);

// The part of ConfigThreadProc after the fetch: reads the version folder from a configuration
// document (parsed in place; `text` ends with a 0 byte after `length` bytes). 1 when found,
// 0 when the document does not name one, -1 when it is not well-formed XML or the id holds a
// control byte (logged).
int readConfigVersion(char* text, std::size_t length, std::string& versionId);
