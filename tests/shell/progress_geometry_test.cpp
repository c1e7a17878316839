#include "shell/progress_geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The shipped images' sizes.
ProgressImages standardImages() {
    ProgressImages images;
    images.overallFrame = {360, 28};
    images.packageFrame = {280, 15};
    images.overallFill = {305, 8};
    images.packageFill = {225, 4};
    images.overallTip = {43, 15};
    images.packageTip = {12, 4};
    return images;
}

const int kClientWidth = 504;  // 520 less two sizing borders of 8 pixels
const int X0 = 77;

std::string describe(const std::vector<DrawOp>& ops) {
    std::string text;
    for (const DrawOp& op : ops) {
        text += std::to_string(op.image) + "@" + std::to_string(op.x) + "," + std::to_string(op.y) +
                " " + std::to_string(op.width) + "x" + std::to_string(op.height) +
                (op.stretched ? "s " : " ");
    }
    return text;
}

const DrawOp kOverallFrame{IMAGE_OVERALL_FRAME, X0, 170, 360, 28, true};
const DrawOp kPackageFrame{IMAGE_PACKAGE_FRAME, X0 + 40, 195, 280, 15, false};
DrawOp overallFill(std::uint32_t w) {
    return {IMAGE_OVERALL_FILL, X0 + 28, 180, w, 8, true};
}
DrawOp packageFill(std::uint32_t w) {
    return {IMAGE_PACKAGE_FILL, X0 + 67, 203, w, 4, true};
}
DrawOp overallTip(int x) {
    return {IMAGE_OVERALL_TIP, x, 176, 43, 15, false};
}
DrawOp packageTip(int x) {
    return {IMAGE_PACKAGE_TIP, x, 203, 12, 4, false};
}

TEST(ProgressGeometry, Table) {
    struct Case {
        const char* what;
        ProgressState state;
        std::vector<DrawOp> ops;
    } cases[] = {
        {"4 packages, 2nd at 50%: unit 76.25, fill1 114, fill2 112",
         {4, 2, 50},
         {kOverallFrame, kPackageFrame, overallFill(114), overallTip(X0 + 7 + 114),
          packageFill(112), packageTip(X0 + 56 + 112)}},
        {"3 packages, 1st at 1%: both tips at their start places",
         {3, 1, 1},
         {kOverallFrame, kPackageFrame, overallFill(1), overallTip(X0 + 9), packageFill(2),
          packageTip(X0 + 62)}},
        {"last package at 100%: full fills, no tips",
         {4, 4, 100},
         {kOverallFrame, kPackageFrame, overallFill(305), packageFill(225)}},
        {"4 packages, 1st at 100%: package tip hidden, overall tip placed",
         {4, 1, 100},
         {kOverallFrame, kPackageFrame, overallFill(76), overallTip(X0 + 83), packageFill(225)}},
        {"first package at 0%: no fills, tips at the start",
         {2, 1, 0},
         {kOverallFrame, kPackageFrame, overallTip(X0 + 9), packageTip(X0 + 62)}},
        {"fill1 of 3 keeps the overall tip at its start place",
         {4, 1, 5},  // 3.81 -> 3; fill2 11.25 -> 11
         {kOverallFrame, kPackageFrame, overallFill(3), overallTip(X0 + 9), packageFill(11),
          packageTip(X0 + 56 + 11)}},
        {"fill1 of exactly 4 leaves the start place (unsigned <, tip 43 - 39)",
         {4, 1, 6},  // 4.575 -> 4; fill2 13.5 -> 13
         {kOverallFrame, kPackageFrame, overallFill(4), overallTip(X0 + 7 + 4), packageFill(13),
          packageTip(X0 + 56 + 13)}},
        {"fill2 of 4 keeps the package tip at its start place",
         {100, 1, 2},  // fill1 0.061 -> 0; fill2 4.5 -> 4
         {kOverallFrame, kPackageFrame, overallTip(X0 + 9), packageFill(4), packageTip(X0 + 62)}},
        {"3 packages, last at 100%: the single-precision unit gives 304, no tips",
         {3, 3, 100},
         {kOverallFrame, kPackageFrame, overallFill(304), packageFill(225)}},
        {"count 0: nothing at all", {0, 1, 50}, {}},
        {"package number 0 wraps: the fill stays inside the trough",
         {4, 0, 50},
         {kOverallFrame, kPackageFrame, overallFill(305), overallTip(X0 + 7 + 305),
          packageFill(112), packageTip(X0 + 56 + 112)}},
        {"percentage above 100 keeps both fills inside",
         {1, 1, 150},
         {kOverallFrame, kPackageFrame, overallFill(305), overallTip(X0 + 7 + 305),
          packageFill(225), packageTip(X0 + 56 + 225)}},
    };
    for (const Case& c : cases) {
        std::vector<DrawOp> ops = layoutProgress(c.state, kClientWidth, standardImages());
        EXPECT_EQ(describe(ops), describe(c.ops)) << c.what;
    }
}

TEST(ProgressGeometry, MissingImagesDrawNothingAndCountAsZero) {
    ProgressImages images = standardImages();
    images.overallFrame = {};  // x0 = 504 / 2 + 5
    images.overallTip = {};
    images.packageFill = {};
    std::vector<DrawOp> ops = layoutProgress({4, 2, 50}, kClientWidth, images);
    const int x0 = 257;
    std::vector<DrawOp> expected = {
        {IMAGE_PACKAGE_FRAME, x0 + 40, 195, 280, 15, false},
        {IMAGE_OVERALL_FILL, x0 + 28, 180, 114, 8, true},
        // The package fill counts as 0 wide: the tip stays at its start place.
        {IMAGE_PACKAGE_TIP, x0 + 62, 203, 12, 4, false},
    };
    EXPECT_EQ(describe(ops), describe(expected));
}

TEST(ProgressGeometry, NarrowTipWrapsToTheStartPlace) {
    // 30 - 39 wraps to a huge unsigned bound, so the tip never leaves x0 + 9.
    ProgressImages images = standardImages();
    images.overallTip = {30, 15};
    std::vector<DrawOp> ops = layoutProgress({4, 3, 50}, kClientWidth, images);
    ASSERT_EQ(ops.size(), 6u);
    EXPECT_EQ(ops[3].image, IMAGE_OVERALL_TIP);
    EXPECT_EQ(ops[3].x, X0 + 9);
}

TEST(ProgressGeometry, LogoCentredOnTheWindow) {
    EXPECT_EQ(describe(layoutLogo(520, {384, 145})),
              describe({{IMAGE_LOGO, 68, 0, 384, 145, false}}));
    EXPECT_EQ(describe(layoutLogo(521, {384, 145})),
              describe({{IMAGE_LOGO, 68, 0, 384, 145, false}}));
    EXPECT_TRUE(layoutLogo(520, {}).empty());
}

TEST(ProgressState, NotificationsSetTheState) {
    ProgressState state;
    state.onTransferProgress(40);  // before any package: stored, nothing to draw
    EXPECT_EQ(state.packagePercent, 40u);
    EXPECT_TRUE(layoutProgress(state, kClientWidth, standardImages()).empty());

    state.onFileProgress((7u << 16) | 3u);
    EXPECT_EQ(state.packageCount, 7u);
    EXPECT_EQ(state.packageNumber, 3u);
    EXPECT_EQ(state.packagePercent, 0u);

    state.onFileProgress(5u);  // a count of 0 silences every later redraw
    EXPECT_TRUE(layoutProgress(state, kClientWidth, standardImages()).empty());
    state.onTransferProgress(60);
    EXPECT_TRUE(layoutProgress(state, kClientWidth, standardImages()).empty());
}

TEST(PanelControlsTest, BelowTheTextInsideTheBand) {
    const int left = textBandLeft(kClientWidth);
    EXPECT_EQ(left, X0);
    const PanelRect retry = panelControlRect(PANEL_RETRY, left);
    const PanelRect close = panelControlRect(PANEL_CLOSE, left);
    EXPECT_EQ(retry.y, close.y);
    EXPECT_GE(retry.y, TEXT_BAND_TOP + TEXT_BAND_HEIGHT);
    EXPECT_LE(retry.y + retry.height, TEXT_BAND_TOP + TEXT_BAND_HEIGHT + PANEL_CONTROLS_HEIGHT);
    EXPECT_GE(retry.x, left);
    EXPECT_LT(retry.x + retry.width, close.x);
    EXPECT_LE(close.x + close.width, left + TEXT_BAND_WIDTH);
    // Centred in the band.
    EXPECT_EQ(retry.x - left, left + TEXT_BAND_WIDTH - (close.x + close.width));
    // The window's 380 pixels hold the panel.
    EXPECT_LT(TEXT_BAND_TOP + TEXT_BAND_HEIGHT + PANEL_CONTROLS_HEIGHT, 380);

    const struct {
        int x, y;
        PanelControl control;
    } points[] = {
        {retry.x, retry.y, PANEL_RETRY},
        {retry.x + retry.width - 1, retry.y + retry.height - 1, PANEL_RETRY},
        {retry.x + retry.width, retry.y, PANEL_NO_CONTROL},
        {retry.x - 1, retry.y, PANEL_NO_CONTROL},
        {retry.x, retry.y - 1, PANEL_NO_CONTROL},
        {close.x + 1, close.y + 1, PANEL_CLOSE},
        {close.x + close.width - 1, close.y + close.height - 1, PANEL_CLOSE},
        {close.x, close.y + close.height, PANEL_NO_CONTROL},
        {left + TEXT_BAND_WIDTH / 2, TEXT_BAND_TOP + 10, PANEL_NO_CONTROL},
    };
    for (const auto& p : points) {
        EXPECT_EQ(panelControlAt(left, p.x, p.y), p.control) << p.x << "," << p.y;
    }
}

}  // namespace
