#include "net/net_address.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "log/log.h"
#include "platform/pause.h"
#include "platform/socket.h"

NetAddress::NetAddress(const char* hostAndPort, std::uint16_t defaultPort)
    : ip(0), port(defaultPort), resolved(false), portRefused(false) {
    const char* text = hostAndPort == nullptr ? "" : hostAndPort;
    const char* colon = std::strchr(text, ':');
    host.assign(text,
                colon == nullptr ? std::strlen(text) : static_cast<std::size_t>(colon - text));
    if (!parsePort(text, defaultPort, &port)) {
        portRefused = true;
        LogPrint(LOG_CAT_NETWORK, LOG_ERR, "Incorrect Port");
    }
}

bool NetAddress::parsePort(const char* hostAndPort, std::uint16_t defaultPort,
                           std::uint16_t* port) {
    const char* colon = std::strchr(hostAndPort, ':');
    if (colon == nullptr) {
        *port = defaultPort;
        return true;
    }
    // Taken modulo 65,536, a port past the range would name another server's port.
    std::int64_t number = readDecimal(colon + 1);
    if (number < 1 || number > 65535) {
        return false;
    }
    *port = static_cast<std::uint16_t>(number);
    return true;
}

bool NetAddress::parseDottedQuad(const char* text, std::uint32_t* ip) {
    unsigned long parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            return false;
        }
        char* end = nullptr;
        parts[i] = std::strtoul(p, &end, 10);
        if (i < 3 ? *end != '.' : *end != '\0') {
            return false;
        }
        p = end + 1;
    }
    if (parts[0] < 1 || parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] < 1 ||
        parts[3] > 255) {
        return false;
    }
    if (ip != nullptr) {
        unsigned char bytes[4] = {
            static_cast<unsigned char>(parts[0]), static_cast<unsigned char>(parts[1]),
            static_cast<unsigned char>(parts[2]), static_cast<unsigned char>(parts[3])};
        std::memcpy(ip, bytes, 4);
    }
    return true;
}

void NetAddress::resolve() {
    if (resolved || portRefused) {
        return;
    }
    if (parseDottedQuad(host.c_str(), &ip)) {
        resolved = true;
        return;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (platform::resolveHostOnce(host.c_str(), &ip)) {
            resolved = true;
            return;
        }
        platform::pauseMilliseconds(300);
    }
    LogPrint(LOG_CAT_NETWORK, LOG_ERR, "gethostbyname error: %s", host.c_str());
}

std::string NetAddress::toDottedText() {
    resolve();
    unsigned char bytes[4];
    std::memcpy(bytes, &ip, 4);
    return formatString("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}
