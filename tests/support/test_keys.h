// Test helper: the fixed ECDSA P-256 key pairs in tests/support/keys/ (first, second and
// unknown; NAME.pem private, NAME.pub.pem public, made with openssl), found in the source tree.
#pragma once

#include <string>

// The path of `fileName` ("first.pem", "second.pub.pem", ...) as this test program opens it.
std::string testKeyPath(const std::string& fileName);
