#include "log/log.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace {

// Each test starts from a process with an empty output table.
class LogConfig : public ::testing::Test {
protected:
    void SetUp() override { clearOutputs(); }
    void TearDown() override { clearOutputs(); }
    static void clearOutputs() {
        for (auto& slot : g_logOutputs) {
            slot.reset();
        }
    }
    static void expectAll(int level, int mask, int threshold) {
        for (int c = 0; c < LOG_CATEGORY_COUNT; ++c) {
            ASSERT_TRUE(g_logOutputs[c]) << c;
            EXPECT_EQ(g_logOutputs[c]->masks[level], mask) << c;
            EXPECT_EQ(g_logOutputs[c]->threshold, threshold) << c;
        }
    }
};

TEST_F(LogConfig, StartUpConfiguration) {
    LogSetOutputs(3, "LOGSERVER");
    LogSetOutputs(1, "LOGSERVER,FILE");
    LogSetOutputs(0, "LOGSERVER,FILE");
    for (int c = 0; c < LOG_CATEGORY_COUNT; ++c) {
        const zu::CLogOut& out = *g_logOutputs[c];
        EXPECT_EQ(out.threshold, 0);
        EXPECT_EQ(out.masks[0], 6);
        EXPECT_EQ(out.masks[1], 6);
        EXPECT_EQ(out.masks[2], 0);
        EXPECT_EQ(out.masks[3], 4);
        EXPECT_EQ(out.masks[4], 0);
    }
}

TEST_F(LogConfig, SpacesAndMixedCase) {
    LogSetOutputs(1, "  logserver , File ");
    expectAll(1, 6, 1);
}

TEST_F(LogConfig, UnknownWordsIgnored) {
    LogSetOutputs(2, "FILE,CONSOLE");
    expectAll(2, 2, 2);
}

TEST_F(LogConfig, EmptyListOnlySetsThreshold) {
    LogSetOutputs(1, "FILE");
    LogSetOutputs(2, "");
    expectAll(1, 2, 2);
    expectAll(2, 0, 2);
}

TEST_F(LogConfig, BitsOnlyAdded) {
    LogSetOutputs(1, "FILE");
    LogSetOutputs(1, "LOGSERVER");
    expectAll(1, 6, 1);
}

TEST_F(LogConfig, LevelOutsideTableIgnored) {
    LogSetOutputs(5, "FILE");
    LogSetOutputs(-1, "FILE");
    for (auto& slot : g_logOutputs) {
        EXPECT_FALSE(slot);
    }
}

TEST(LogPrint, NothingBeforeHookAndArgumentsNotRead) {
    LogHookFunction saved = g_logHook;
    g_logHook = nullptr;
    // A %s with no argument would crash if the format were expanded.
    const char* volatile format = "%s %s %s";
    LogPrint(LOG_CAT_MAIN, LOG_ERR, format);
    g_logHook = saved;
}

TEST(LogPrint, FormatsAndPassesCategoryAndLevel) {
    LogCapture capture;
    LogPrint(LOG_CAT_NETWORK, LOG_WARN, "gethostbyname error: %s", "nowhere");
    LogPrintErr(LOG_CAT_MAIN, "PARAM: %s", "-x y");
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "PARAM: %s", "-x y");
    LogPrint(LOG_CAT_MAIN, LOG_ERR, nullptr);
    auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].category, LOG_CAT_NETWORK);
    EXPECT_EQ(entries[0].level, LOG_WARN);
    EXPECT_EQ(entries[0].text, "gethostbyname error: nowhere");
    EXPECT_EQ(entries[1].level, LOG_ERR);
    EXPECT_EQ(entries[1].text, entries[2].text);
    EXPECT_EQ(entries[1].category, entries[2].category);
}

TEST(LogPrint, LongTextsAreCutAtTheirBuffers) {
    LogCapture capture;
    std::string big(10000, 'a');
    LogPrint(LOG_CAT_MAIN, LOG_ERR, "%s", big.c_str());
    LogPrintErr(LOG_CAT_MAIN, "%s", big.c_str());
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), 4095u);
    EXPECT_EQ(texts[1].size(), 2047u);
}

TEST(LogNames, Tables) {
    EXPECT_STREQ(LogLevelName(LOG_ERR), "ERR");
    EXPECT_STREQ(LogLevelName(LOG_INFO), "INFO");
    EXPECT_STREQ(LogCategoryName(LOG_CAT_MAIN), "MAIN");
    EXPECT_STREQ(LogCategoryName(LOG_CAT_RES), "RES");
    EXPECT_STREQ(LogCategoryName(LOG_CAT_SOUND), "SOUND");
    EXPECT_EQ(LogCategoryName(11), nullptr);
    EXPECT_EQ(LogLevelName(-1), nullptr);
}

}  // namespace
