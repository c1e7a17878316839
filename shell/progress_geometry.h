// Layout of the splash window: where the logo and the two progress bars' images go, as a pure
// function of the progress state, the client width and the images' sizes, and where the text
// band and a failed run's controls lie. Any thread; no state.
// A front end carries the operations out in the order given, composing each image over the
// picture with source-over alpha blending.
#pragma once

#include <cstdint>
#include <vector>

#include "update/notify_codes.h"

// The images, numbered as their "PNG" resources.
enum SplashImage {
    IMAGE_OVERALL_FRAME = 129,
    IMAGE_OVERALL_FILL = 130,
    IMAGE_PACKAGE_FILL = 131,
    IMAGE_OVERALL_TIP = 132,
    IMAGE_PACKAGE_TIP = 133,
    IMAGE_PACKAGE_FRAME = 134,
    IMAGE_LOGO = 135,
};

// Pixel size of an image; a missing or undecodable image counts as 0 × 0.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ProgressImages {
    ImageSize overallFrame;
    ImageSize packageFrame;
    ImageSize overallFill;
    ImageSize packageFill;
    ImageSize overallTip;
    ImageSize packageTip;
};

// What the window knows of the update run. packageCount 0 means nothing to draw.
struct ProgressState {
    std::uint32_t packageCount = 0;
    std::uint32_t packageNumber = 0;  // 1-based
    std::uint32_t packagePercent = 0;

    // A package starts (the NOTIFY_FILE_PROGRESS argument: count and number); its percentage
    // starts at 0.
    void onFileProgress(long argument) {
        packageCount = fileProgressCount(argument);
        packageNumber = fileProgressNumber(argument);
        packagePercent = 0;
    }
    void onTransferProgress(std::uint32_t percent) { packagePercent = percent; }
};

// One image to draw. `stretched` asks for the image scaled into width × height at (x, y);
// otherwise it is drawn at its own size (then width × height is that size).
struct DrawOp {
    int image;
    int x;
    int y;
    std::uint32_t width;
    std::uint32_t height;
    bool stretched;

    bool operator==(const DrawOp& o) const {
        return image == o.image && x == o.x && y == o.y && width == o.width && height == o.height &&
               stretched == o.stretched;
    }
};

// The logo at the top, centred on the window's width (remainder dropped); none when it is
// missing.
std::vector<DrawOp> layoutLogo(int windowWidth, ImageSize logo);

// Both troughs, fills and tips for the state, in painting order; none when packageCount is 0.
// Fill widths never exceed their image's width, whatever the state holds.
std::vector<DrawOp> layoutProgress(const ProgressState& state, int clientWidth,
                                   const ProgressImages& images);

// The filled widths that layoutProgress uses, exposed for the front ends' labels and tests.
std::uint32_t overallFillWidth(const ProgressState& state, std::uint32_t fillImageWidth);
std::uint32_t packageFillWidth(const ProgressState& state, std::uint32_t fillImageWidth);

// The band below the bars that carries the status or a failed run's text, in window pixels. A
// failed run's panel reaches PANEL_CONTROLS_HEIGHT further down, for its controls.
const int TEXT_BAND_TOP = 218;
const int TEXT_BAND_HEIGHT = 44;
const int TEXT_BAND_WIDTH = 360;
const int PANEL_CONTROLS_HEIGHT = 34;

// The band's left edge for a client area `clientWidth` wide: centred as the troughs are.
int textBandLeft(int clientWidth);

// The controls on a failed run's panel: start the run again, close the window.
enum PanelControl { PANEL_NO_CONTROL, PANEL_RETRY, PANEL_CLOSE };

struct PanelRect {
    int x;
    int y;
    int width;
    int height;
};

// Where a failed run's panel puts `control` (not PANEL_NO_CONTROL), for the band at `bandLeft`.
PanelRect panelControlRect(PanelControl control, int bandLeft);
// The control at the window point (x, y), or PANEL_NO_CONTROL.
PanelControl panelControlAt(int bandLeft, int x, int y);
