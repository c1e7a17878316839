#include "tests/support/test_keys.h"

std::string testKeyPath(const std::string& fileName) {
#ifdef _WIN32
    // Under wine the source tree is on drive Z:, the root of the Linux file system.
    return "Z:" AU_SOURCE_DIR "/tests/support/keys/" + fileName;
#else
    return AU_SOURCE_DIR "/tests/support/keys/" + fileName;
#endif
}
