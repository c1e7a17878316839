#include "shell/progress_geometry.h"

namespace {

// The bars' rows, and the offsets of fills and tips from the troughs' left edge x0.
const int kOverallFrameY = 170;
const int kPackageFrameDX = 40;
const int kPackageFrameY = 195;
const int kOverallFillDX = 28;
const int kOverallFillY = 180;
const int kOverallTipY = 176;
const int kPackageFillDX = 67;
const int kPackageFillY = 203;
const int kPackageTipY = 203;

// Truncates toward zero into [0, limit]: a state out of its range (a package number of 0 or
// above the count, a percentage above 100) keeps the fill inside its trough.
std::uint32_t clampWidth(double value, std::uint32_t limit) {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= static_cast<double>(limit)) {
        return limit;
    }
    return static_cast<std::uint32_t>(value);
}

void add(std::vector<DrawOp>& ops, int image, int x, int y, ImageSize size) {
    if (size.width == 0 || size.height == 0) {
        return;
    }
    ops.push_back(DrawOp{image, x, y, size.width, size.height, false});
}

void addStretched(std::vector<DrawOp>& ops, int image, int x, int y, std::uint32_t width,
                  ImageSize size) {
    if (width == 0 || size.width == 0 || size.height == 0) {
        return;
    }
    ops.push_back(DrawOp{image, x, y, width, size.height, true});
}

}  // namespace

std::vector<DrawOp> layoutLogo(int windowWidth, ImageSize logo) {
    std::vector<DrawOp> ops;
    add(ops, IMAGE_LOGO, (windowWidth - static_cast<int>(logo.width)) / 2, 0, logo);
    return ops;
}

std::uint32_t overallFillWidth(const ProgressState& state, std::uint32_t fillImageWidth) {
    if (state.packageCount == 0) {
        return 0;
    }
    float unit = static_cast<float>(fillImageWidth) / state.packageCount;
    std::uint32_t before = state.packageNumber - 1u;
    double fill = state.packagePercent / 100.0 * unit + static_cast<double>(unit) * before;
    return clampWidth(fill, fillImageWidth);
}

std::uint32_t packageFillWidth(const ProgressState& state, std::uint32_t fillImageWidth) {
    return clampWidth(state.packagePercent / 100.0 * fillImageWidth, fillImageWidth);
}

std::vector<DrawOp> layoutProgress(const ProgressState& state, int clientWidth,
                                   const ProgressImages& images) {
    std::vector<DrawOp> ops;
    if (state.packageCount == 0) {
        return ops;
    }
    int x0 = (clientWidth - static_cast<int>(images.overallFrame.width)) / 2 + 5;

    // The overall trough is drawn into a rectangle of its own size, the package trough at its
    // own size: the same pixels either way.
    if (images.overallFrame.width != 0 && images.overallFrame.height != 0) {
        ops.push_back(DrawOp{IMAGE_OVERALL_FRAME, x0, kOverallFrameY, images.overallFrame.width,
                             images.overallFrame.height, true});
    }
    add(ops, IMAGE_PACKAGE_FRAME, x0 + kPackageFrameDX, kPackageFrameY, images.packageFrame);

    std::uint32_t fill1 = overallFillWidth(state, images.overallFill.width);
    addStretched(ops, IMAGE_OVERALL_FILL, x0 + kOverallFillDX, kOverallFillY, fill1,
                 images.overallFill);
    bool lastDone = state.packageNumber == state.packageCount && state.packagePercent == 100;
    if (!lastDone) {
        // Unsigned on purpose: a tip narrower than 39 pixels wraps and always takes the left
        // place.
        bool atStart = fill1 < images.overallTip.width - 39u;
        int x = atStart ? x0 + 9 : x0 + 7 + static_cast<int>(fill1);
        add(ops, IMAGE_OVERALL_TIP, x, kOverallTipY, images.overallTip);
    }

    std::uint32_t fill2 = packageFillWidth(state, images.packageFill.width);
    addStretched(ops, IMAGE_PACKAGE_FILL, x0 + kPackageFillDX, kPackageFillY, fill2,
                 images.packageFill);
    if (state.packagePercent != 100) {
        bool atStart = fill2 < images.packageTip.width - 7u;
        int x = atStart ? x0 + 62 : x0 + 56 + static_cast<int>(fill2);
        add(ops, IMAGE_PACKAGE_TIP, x, kPackageTipY, images.packageTip);
    }
    return ops;
}

int textBandLeft(int clientWidth) {
    return (clientWidth - TEXT_BAND_WIDTH) / 2 + 5;
}

PanelRect panelControlRect(PanelControl control, int bandLeft) {
    // Two buttons side by side, centred below the text, a gap between them.
    const int width = 88;
    const int height = 24;
    const int gap = 16;
    const int y = TEXT_BAND_TOP + TEXT_BAND_HEIGHT + (PANEL_CONTROLS_HEIGHT - height) / 2 - 2;
    const int first = bandLeft + (TEXT_BAND_WIDTH - 2 * width - gap) / 2;
    return PanelRect{control == PANEL_RETRY ? first : first + width + gap, y, width, height};
}

PanelControl panelControlAt(int bandLeft, int x, int y) {
    for (PanelControl control : {PANEL_RETRY, PANEL_CLOSE}) {
        const PanelRect r = panelControlRect(control, bandLeft);
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
            return control;
        }
    }
    return PANEL_NO_CONTROL;
}
