// An IPv4 peer named by a text: an optional ":port" is split off at construction, a strict
// dotted quad is taken as it is, any other name goes to the system resolver (ten look-ups,
// 300 ms apart). A value record, used by one thread for one connect; failures are logged and
// leave `resolved` false. A port outside 1-65,535 makes the address one that never resolves.
#pragma once

#include <cstdint>
#include <string>

struct NetAddress {
    // A port text that is no number from 1 to 65,535 logs "Incorrect Port"; `port` then keeps
    // the default and the address never resolves.
    NetAddress(const char* hostAndPort, std::uint16_t defaultPort);

    // Fills `ip` and sets `resolved`, or logs "gethostbyname error: %s" and leaves it false.
    // Does nothing once resolved, or when the port was refused.
    void resolve();
    // resolve(), then `ip` as dotted decimal text (meaningful only when resolved).
    std::string toDottedText();

    // Four decimal numbers 1-255 . 0-255 . 0-255 . 1-255 and nothing else; the address goes to
    // *ip (network byte order) when ip is not null.
    static bool parseDottedQuad(const char* text, std::uint32_t* ip);
    // The port of a "name[:port]" text: `defaultPort` without a colon, else the number after
    // the first colon, read as atoi reads it. False (and *port unchanged) when that is not
    // 1-65,535.
    static bool parsePort(const char* hostAndPort, std::uint16_t defaultPort, std::uint16_t* port);

    std::uint32_t ip;  // network byte order; 0 until resolved
    std::uint16_t port;
    std::string host;
    bool resolved;
    bool portRefused;
};
