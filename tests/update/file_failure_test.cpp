#include "update/file_failure.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "update/messages.h"

namespace {

TEST(FileFailureText, EachReasonItsText) {
    const std::string inUse = formatString(MSG_FILE_IN_USE, "data/map.dat");
    const struct {
        FileAction action;
        platform::FileErrorKind kind;
        std::string text;
    } cases[] = {
        {REPLACING_FILE, platform::FILE_ERROR_IN_USE, inUse},
        {REPLACING_FILE, platform::FILE_ERROR_ACCESS_DENIED, inUse},
        {CREATING_FILE, platform::FILE_ERROR_IN_USE, inUse},
        {CREATING_FILE, platform::FILE_ERROR_ACCESS_DENIED, MSG_NO_WRITE_PERMISSION},
        {REPLACING_FILE, platform::FILE_ERROR_DISK_FULL, MSG_DISK_WRITE_ERROR},
        {CREATING_FILE, platform::FILE_ERROR_DISK_FULL, MSG_DISK_WRITE_ERROR},
        {REPLACING_FILE, platform::FILE_ERROR_PATH_TOO_LONG, MSG_PATH_TOO_LONG},
        {CREATING_FILE, platform::FILE_ERROR_PATH_TOO_LONG, MSG_PATH_TOO_LONG},
        {REPLACING_FILE, platform::FILE_ERROR_NOT_FOUND, "otherwise"},
        {CREATING_FILE, platform::FILE_ERROR_OTHER, "otherwise"},
        {REPLACING_FILE, platform::FILE_ERROR_NONE, "otherwise"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileFailureText(c.action, c.kind, "data/map.dat", "otherwise"), c.text)
            << c.action << " " << c.kind;
    }
    // A name with a per cent sign is the name, not a format.
    EXPECT_EQ(fileFailureText(REPLACING_FILE, platform::FILE_ERROR_IN_USE, "100%s.dat", ""),
              formatString(MSG_FILE_IN_USE, "100%s.dat"));
}

TEST(FileFailureText, AManifestThatDidNotArriveByTheServersAnswer) {
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0, MSG_SERVER_UNREACHABLE},     {404, MSG_RELEASE_NOT_FOUND},
        {410, MSG_RELEASE_NOT_FOUND},    {403, MSG_FETCH_MANIFEST_ERROR},
        {500, MSG_FETCH_MANIFEST_ERROR}, {200, MSG_FETCH_MANIFEST_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(manifestFetchFailureText(c.status), c.text) << c.status;
    }
}

}  // namespace
