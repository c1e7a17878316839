// The path of a request as it goes on the wire. Pure functions; thread-safe.
#pragma once

#include <string>

// A path of raw bytes (names as the manifest gives them: code page 936 on the client) as a
// request target: every byte outside the unreserved and path-safe ASCII set (letters, digits,
// "-._~", "!$&'()*+,;=", ":", "@" and "/") becomes %XX in upper-case hex: a space, '%', '#',
// '?', control bytes and every byte from 0x80 on among them.
std::string encodeRequestPath(const std::string& raw);

// A URI's path and query (a redirect's Location after its host) as a request target: it is
// already encoded, so its escapes (a '%' and two hex digits) and a '?' stay as they are, a
// fragment ('#' on) is dropped, as it never goes to a server, and every other byte that may
// not stand raw (a space, a '%' that starts no escape, bytes from 0x80 on, ...) becomes %XX.
std::string encodeUriTarget(const std::string& uri);
