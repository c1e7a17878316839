// The splash window: a layered window whose whole picture lives in memoryDC and is pushed with
// UpdateLayeredWindow. Main thread only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/clock.h"
#include "shell/line_break.h"
#include "shell/progress_geometry.h"
#include "shell/run_status.h"
#include "shell/transfer_meter.h"
#include "shell/win/shell.h"
#include "update/messages.h"
#include "update/update_thread.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

const UINT kStringLoading = 104;
const UINT kStringProgressLabel = 105;
const UINT kStringSpeedLabel = 106;
const UINT kStringInstalling = 110;
const UINT kStringTimeLeftLabel = 111;
const UINT kStringAttempts = 112;  // a format with one %u
const UINT kStringWaitingForLock = 113;
const UINT kStringRetryIn = 114;  // a format with one %u
const UINT kStringWaitingForFile = 115;
const UINT kStringRetry = 116;
const UINT kStringClose = 117;

// Redraws the transfer figures while downloading, so a stalled transfer's speed falls.
const UINT_PTR kMeterTimer = 1;
const UINT kMeterTimerMs = 1000;

HDC memoryDC;
GpImage* logoImage;
GpImage* overallFrameImage;
GpImage* packageFrameImage;
GpImage* overallFillImage;
GpImage* packageFillImage;
GpImage* overallTipImage;
GpImage* packageTipImage;
// memoryDC's bitmap bits seen by GDI+ as premultiplied ARGB, the format UpdateLayeredWindow
// takes: drawing keeps per-pixel alpha the same way on every system.
GpBitmap* pictureBitmap;
RunStatus status;
// The control of a failed run's panel that the left button went down on.
PanelControl pressedControl = PANEL_NO_CONTROL;

// The band below the bars (progress_geometry.h) carries the status (one or two lines) or the
// error text (up to two lines, wrapped) and, for a failed run, the controls below it. Nothing
// is drawn outside it.
const int kLineHeight = 20;
const REAL kFontSize = 14;
const ARGB kLabelColour = 0xFFE0E0E0;
const ARGB kFigureColour = 0xFFD8C8A8;  // the bronze of the troughs, lightened
const ARGB kErrorColour = 0xFFFFB080;
const ARGB kControlColour = 0xFF4A3220;      // a control's plate: the troughs' bronze, darkened
const ARGB kControlEdgeColour = 0xFFB08048;  // and its edge, lighter

// What the band shows: a first and an optional second line, or one text that may wrap; a failed
// run's panel also carries the controls.
struct BandText {
    std::wstring first;
    std::wstring second;
    bool wraps = false;
    bool secondIsPath = false;  // cut in its middle, not at its end, when too long
    bool controls = false;
    ARGB colour = kLabelColour;
};

GpImage* imageFor(int id) {
    switch (id) {
        case IMAGE_OVERALL_FRAME:
            return overallFrameImage;
        case IMAGE_OVERALL_FILL:
            return overallFillImage;
        case IMAGE_PACKAGE_FILL:
            return packageFillImage;
        case IMAGE_OVERALL_TIP:
            return overallTipImage;
        case IMAGE_PACKAGE_TIP:
            return packageTipImage;
        case IMAGE_PACKAGE_FRAME:
            return packageFrameImage;
        case IMAGE_LOGO:
            return logoImage;
    }
    return nullptr;
}

ImageSize sizeOf(GpImage* image) {
    ImageSize size;
    if (image != nullptr) {
        UINT width = 0;
        UINT height = 0;
        if (GdipGetImageWidth(image, &width) == Ok && GdipGetImageHeight(image, &height) == Ok) {
            size.width = width;
            size.height = height;
        }
    }
    return size;
}

ProgressImages progressImages() {
    ProgressImages images;
    images.overallFrame = sizeOf(overallFrameImage);
    images.packageFrame = sizeOf(packageFrameImage);
    images.overallFill = sizeOf(overallFillImage);
    images.packageFill = sizeOf(packageFillImage);
    images.overallTip = sizeOf(overallTipImage);
    images.packageTip = sizeOf(packageTipImage);
    return images;
}

GpGraphics* beginDrawing() {
    GpGraphics* graphics = nullptr;
    if (pictureBitmap != nullptr) {
        GdipGetImageGraphicsContext(pictureBitmap, &graphics);
    }
    if (graphics != nullptr) {
        // Fills are shaded from top to bottom only: stretching sideways repeats columns, and
        // nearest-neighbour keeps their ends crisp instead of fading them out.
        GdipSetInterpolationMode(graphics, InterpolationModeNearestNeighbor);
        GdipSetPixelOffsetMode(graphics, PixelOffsetModeHalf);
    }
    return graphics;
}

// Clears the rectangle that holds all of `ops` to transparent, so that a fill drawn shorter
// than before (the install after the downloads) leaves nothing of the longer one.
void clearUnder(GpGraphics* graphics, const std::vector<DrawOp>& ops) {
    if (graphics == nullptr || ops.empty()) {
        return;
    }
    int left = ops[0].x;
    int top = ops[0].y;
    int right = left;
    int bottom = top;
    for (const DrawOp& op : ops) {
        left = op.x < left ? op.x : left;
        top = op.y < top ? op.y : top;
        int opRight = op.x + static_cast<int>(op.width);
        int opBottom = op.y + static_cast<int>(op.height);
        right = opRight > right ? opRight : right;
        bottom = opBottom > bottom ? opBottom : bottom;
    }
    GdipSetCompositingMode(graphics, CompositingModeSourceCopy);
    GpSolidFill* clear = nullptr;
    GdipCreateSolidFill(0x00000000, &clear);
    GdipFillRectangleI(graphics, clear, left, top, right - left, bottom - top);
    GdipDeleteBrush(clear);
    GdipSetCompositingMode(graphics, CompositingModeSourceOver);
}

void draw(GpGraphics* graphics, const std::vector<DrawOp>& ops) {
    if (graphics == nullptr) {
        return;
    }
    for (const DrawOp& op : ops) {
        GpImage* image = imageFor(op.image);
        if (image != nullptr) {
            GdipDrawImageRectI(graphics, image, op.x, op.y, static_cast<INT>(op.width),
                               static_cast<INT>(op.height));
        }
    }
}

void pushPicture(HWND window) {
    GdiFlush();
    RECT rect;
    GetWindowRect(window, &rect);
    POINT destination = {rect.left, rect.top};
    SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
    POINT source = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    HDC screen = GetDC(window);
    UpdateLayeredWindow(window, screen, &destination, &size, memoryDC, &source, 0, &blend,
                        ULW_ALPHA);
    ReleaseDC(window, screen);
}

// The first of these faces that the system has; the label and the error text need CJK glyphs.
GpFontFamily* textFamily() {
    static GpFontFamily* family = nullptr;
    static bool searched = false;
    if (!searched) {
        searched = true;
        const wchar_t* names[] = {L"Microsoft YaHei",     L"SimHei",  L"SimSun",
                                  L"WenQuanYi Micro Hei", L"NSimSun", L"Arial"};
        for (const wchar_t* name : names) {
            if (GdipCreateFontFamilyFromName(name, nullptr, &family) == Ok && family != nullptr) {
                break;
            }
            family = nullptr;
        }
        if (family == nullptr) {
            GdipGetGenericFontFamilySansSerif(&family);
        }
    }
    return family;
}

GpStringFormat* textFormat(bool wraps, bool path) {
    GpStringFormat* format = nullptr;
    INT flags = wraps ? StringFormatFlagsLineLimit : StringFormatFlagsNoWrap;
    GdipCreateStringFormat(flags, LANG_NEUTRAL, &format);
    GdipSetStringFormatAlign(format, StringAlignmentCenter);
    GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
    GdipSetStringFormatTrimming(
        format, path ? StringTrimmingEllipsisPath : StringTrimmingEllipsisCharacter);
    return format;
}

// The text's glyphs laid out in `box`, or null without a text or a font. The glyphs go in as a
// path, so they carry alpha on any surface and are smoothed like the panel's edge.
GpPath* glyphPath(const std::wstring& text, const RectF& box, bool wraps, bool path = false) {
    GpFontFamily* family = textFamily();
    if (family == nullptr || text.empty()) {
        return nullptr;
    }
    GpStringFormat* format = textFormat(wraps, path);
    GpPath* glyphs = nullptr;
    GdipCreatePath(FillModeWinding, &glyphs);
    GdipAddPathString(glyphs, text.c_str(), static_cast<INT>(text.size()), family, FontStyleRegular,
                      kFontSize, &box, format);
    GdipDeleteStringFormat(format);
    return glyphs;
}

// The width of the text's ink laid out on one line wider than any text; 0 without glyphs.
REAL inkWidth(const std::wstring& text) {
    GpPath* glyphs = glyphPath(text, RectF(0, 0, 10000, 100), false);
    RectF ink = {0, 0, 0, 0};
    if (glyphs != nullptr) {
        GdipGetPathWorldBounds(glyphs, &ink, nullptr, nullptr);
        GdipDeletePath(glyphs);
    }
    return ink.Width;
}

// Fills and deletes the path.
void fillGlyphs(GpGraphics* graphics, GpPath* glyphs, ARGB colour) {
    if (glyphs == nullptr) {
        return;
    }
    GpSolidFill* ink = nullptr;
    GdipCreateSolidFill(colour, &ink);
    GdipFillPath(graphics, ink, glyphs);
    GdipDeleteBrush(ink);
    GdipDeletePath(glyphs);
}

// Moves the glyphs so that their ink is centred on `middle`: not every GDI+ centres the lines
// of a path string in its box. The ink's height, or 0 without glyphs.
REAL centreGlyphs(GpPath* glyphs, REAL middle) {
    RectF ink;
    if (glyphs == nullptr || GdipGetPathWorldBounds(glyphs, &ink, nullptr, nullptr) != Ok) {
        return 0;
    }
    GpMatrix* shift = nullptr;
    GdipCreateMatrix2(1, 0, 0, 1, 0, middle - (ink.Y + ink.Height / 2), &shift);
    GdipTransformPath(glyphs, shift);
    GdipDeleteMatrix(shift);
    return ink.Height;
}

std::wstring loadWide(UINT id) {
    wchar_t buffer[256];
    int length = LoadStringW(appInstance, id, buffer, 256);
    return std::wstring(buffer, length > 0 ? length : 0);
}

// A rounded rectangle, as a path the caller deletes.
GpPath* roundedRect(REAL left, REAL top, REAL width, REAL height, REAL r) {
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    REAL right = left + width - 1;
    REAL bottom = top + height - 1;
    GdipAddPathArc(path, left, top, 2 * r, 2 * r, 180, 90);
    GdipAddPathArc(path, right - 2 * r, top, 2 * r, 2 * r, 270, 90);
    GdipAddPathArc(path, right - 2 * r, bottom - 2 * r, 2 * r, 2 * r, 0, 90);
    GdipAddPathArc(path, left, bottom - 2 * r, 2 * r, 2 * r, 90, 90);
    GdipClosePathFigure(path);
    return path;
}

// Fills and outlines the path, and deletes it.
void plate(GpGraphics* graphics, GpPath* path, ARGB fill, ARGB outline) {
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(fill, &brush);
    GdipFillPath(graphics, brush, path);
    GpPen* edge = nullptr;
    GdipCreatePen1(outline, 1, UnitPixel, &edge);
    GdipDrawPath(graphics, edge, path);
    GdipDeletePen(edge);
    GdipDeleteBrush(brush);
    GdipDeletePath(path);
}

// A failed run's control: a small plate with its label.
void drawControl(GpGraphics* graphics, PanelControl control, int bandLeft) {
    const PanelRect r = panelControlRect(control, bandLeft);
    plate(graphics,
          roundedRect(static_cast<REAL>(r.x), static_cast<REAL>(r.y), static_cast<REAL>(r.width),
                      static_cast<REAL>(r.height), 5),
          kControlColour, kControlEdgeColour);
    GpPath* label = glyphPath(loadWide(control == PANEL_RETRY ? kStringRetry : kStringClose),
                              RectF(static_cast<REAL>(r.x), static_cast<REAL>(r.y),
                                    static_cast<REAL>(r.width), static_cast<REAL>(r.height)),
                              false);
    centreGlyphs(label, r.y + r.height / 2.0f);
    fillGlyphs(graphics, label, kLabelColour);
}

// Replaces the text band with a dark panel carrying the text (and a failed run's controls); an
// empty text clears the band to transparent. The band lies below the bars, so the logo and the
// bars are never touched.
void drawTextBand(GpGraphics* graphics, int x, const BandText& text) {
    if (graphics == nullptr) {
        return;
    }
    REAL left = static_cast<REAL>(x);
    REAL top = static_cast<REAL>(TEXT_BAND_TOP);
    REAL width = static_cast<REAL>(TEXT_BAND_WIDTH);
    // The controls' row is cleared with the band, so that they go when the failure does.
    REAL reach = static_cast<REAL>(TEXT_BAND_HEIGHT + PANEL_CONTROLS_HEIGHT);

    // Glyphs or arcs that would reach past the band are cut at its edge.
    GdipSetClipRect(graphics, left - 2, top - 2, width + 4, reach + 4, CombineModeReplace);
    GdipSetCompositingMode(graphics, CompositingModeSourceCopy);
    GpSolidFill* clear = nullptr;
    GdipCreateSolidFill(0x00000000, &clear);
    GdipFillRectangle(graphics, clear, left - 2, top - 2, width + 4, reach + 4);
    GdipDeleteBrush(clear);
    GdipSetCompositingMode(graphics, CompositingModeSourceOver);
    if (text.first.empty()) {
        GdipResetClip(graphics);
        return;
    }
    REAL inner = width - 20;
    REAL line = static_cast<REAL>(kLineHeight);
    REAL height = static_cast<REAL>(text.second.empty() ? kLineHeight + 4 : TEXT_BAND_HEIGHT);
    GpPath* first = nullptr;
    GpPath* second = nullptr;
    GpPath* rest = nullptr;  // the second line of a text too wide for one
    if (text.wraps && inkWidth(text.first) > inner) {
        // Broken where it reads best, each line laid out on its own: not every GDI+ breaks a
        // line between CJK characters.
        const std::pair<std::wstring, std::wstring> lines = brokenInTwo(text.first);
        first = glyphPath(lines.first, RectF(left + 10, top + 2, inner, line), false);
        rest = glyphPath(lines.second, RectF(left + 10, top + 2 + line, inner, line), false);
        height = static_cast<REAL>(TEXT_BAND_HEIGHT);
    } else if (text.wraps) {
        // A text that wraps takes the panel of one line or of two, as it turned out; with the
        // controls below it, the text's part of the panel is always two lines high.
        first = glyphPath(text.first, RectF(left + 10, top + 2, inner, TEXT_BAND_HEIGHT - 4), true);
        REAL oneLine = top + (kLineHeight + 4) / 2.0f;
        if (text.controls || centreGlyphs(first, oneLine) > line) {
            height = static_cast<REAL>(TEXT_BAND_HEIGHT);
            centreGlyphs(first, top + height / 2);
        }
    } else {
        first = glyphPath(text.first, RectF(left + 10, top + 2, inner, line), false);
        second = glyphPath(text.second, RectF(left + 10, top + 2 + line, inner, line), false,
                           text.secondIsPath);
    }
    if (text.controls) {
        height += static_cast<REAL>(PANEL_CONTROLS_HEIGHT);
    }
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    // Panel: a rounded, nearly opaque plate with a bronze edge, matching the troughs.
    plate(graphics, roundedRect(left, top, width, height, 8), 0xE0140E0A, 0xFF6B4318);
    fillGlyphs(graphics, first, text.colour);
    fillGlyphs(graphics, rest, text.colour);
    fillGlyphs(graphics, second, kFigureColour);
    if (text.controls) {
        drawControl(graphics, PANEL_RETRY, x);
        drawControl(graphics, PANEL_CLOSE, x);
    }
    GdipSetSmoothingMode(graphics, SmoothingModeNone);
    GdipResetClip(graphics);
}

int clientWidth(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    return client.right - client.left;
}

int bandLeft(HWND window) {
    return textBandLeft(clientWidth(window));
}

// "3 秒后重试": the pause before a fetch's next attempt.
std::wstring retryText(std::uint32_t seconds) {
    wchar_t text[128];
    wsprintfW(text, loadWide(kStringRetryIn).c_str(), seconds);
    return text;
}

// "进度: 2 / 4    50%    1.2 GB / 3.4 GB" and "速度: 850 KB/s    剩余: 0:04", the bytes and the
// time left of the whole update.
BandText downloadText(std::int64_t nowMs) {
    const ProgressState& progress = status.progress;
    const TransferMeter& meter = status.meter;
    wchar_t numbers[64];
    wsprintfW(numbers, L"%u / %u    %u%%", progress.packageNumber, progress.packageCount,
              progress.packagePercent);
    BandText text;
    text.first = loadWide(kStringProgressLabel) + numbers;
    if (meter.received != 0 || meter.total != 0) {
        text.first += L"    " + WideFromGbk(byteAmountText(meter.received, meter.total));
    }
    TransferFigures figures = transferFigures(meter, nowMs);
    text.second = loadWide(kStringSpeedLabel) +
                  (figures.rateKnown ? WideFromGbk(rateText(figures.bytesPerSecond)) : L"-");
    if (figures.timeKnown) {
        text.second += L"    " + loadWide(kStringTimeLeftLabel) +
                       WideFromGbk(durationText(figures.secondsLeft));
    }
    if (const std::uint32_t seconds = status.retrySecondsLeft(nowMs)) {
        text.second += L"    " + retryText(seconds);
    }
    return text;
}

BandText bandText(std::int64_t nowMs) {
    BandText text;
    if (status.waitingForFile && !status.failed()) {
        text.first = loadWide(kStringWaitingForFile);
        text.second = WideFromGbk(status.heldFile);
        text.secondIsPath = true;
        return text;
    }
    switch (status.phase) {
        case RunPhase::Loading:
            text.first = loadWide(status.waitingForLock ? kStringWaitingForLock : kStringLoading);
            if (status.failedAttempts != 0) {
                wchar_t attempts[128];
                wsprintfW(attempts, loadWide(kStringAttempts).c_str(), status.failedAttempts);
                text.second = attempts;
                if (const std::uint32_t seconds = status.retrySecondsLeft(nowMs)) {
                    text.second += L"    " + retryText(seconds);
                }
            }
            break;
        case RunPhase::Downloading:
            text = downloadText(nowMs);
            break;
        case RunPhase::Installing: {
            wchar_t numbers[64];
            wsprintfW(numbers, L"    %u / %u", status.progress.packageNumber,
                      status.progress.packageCount);
            text.first = loadWide(kStringInstalling) + numbers;
            break;
        }
        case RunPhase::ConfigFailed:
            text.first = WideFromGbk(MSG_FETCH_CONFIG_ERROR);
            text.wraps = true;
            text.controls = true;
            text.colour = kErrorColour;
            break;
        case RunPhase::Failed:
            // The worker stored the text before it posted NOTIFY_ERROR, its last message.
            text.first = WideFromGbk(updateThread.errorText);
            text.wraps = true;
            text.controls = true;
            text.colour = kErrorColour;
            break;
    }
    return text;
}

}  // namespace

// Copies the resource into a block that stays allocated for as long as the image may read it.
GpImage* LoadPngResource(HRSRC resource, HINSTANCE instance) {
    DWORD size = SizeofResource(instance, resource);
    HGLOBAL loaded = LoadResource(instance, resource);
    if (loaded == nullptr) {
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    if (block == nullptr) {
        return nullptr;
    }
    void* bytes = GlobalLock(block);
    std::memcpy(bytes, LockResource(loaded), size);
    IStream* stream = nullptr;
    GpImage* image = nullptr;
    if (CreateStreamOnHGlobal(block, FALSE, &stream) == S_OK) {
        GdipLoadImageFromStream(stream, &image);
        stream->Release();
    }
    GlobalUnlock(block);
    FreeResource(loaded);
    return image;
}

namespace {

GpImage* loadImage(int id) {
    HRSRC resource = FindResourceA(appInstance, MAKEINTRESOURCEA(id), "PNG");
    return resource != nullptr ? LoadPngResource(resource, appInstance) : nullptr;
}

void onCreate(HWND window) {
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    GdiplusStartup(&token, &input, nullptr);

    LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    if ((exStyle & WS_EX_LAYERED) == 0) {
        SetWindowLongA(window, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    }
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;

    // A 32-bit top-down DIB, zeroed, so the picture starts fully transparent whatever the
    // display's depth.
    HDC windowDC = GetWindowDC(window);
    memoryDC = CreateCompatibleDC(windowDC);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(memoryDC, bitmap);
    if (bits != nullptr) {
        GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                  static_cast<BYTE*>(bits), &pictureBitmap);
    }
    ReleaseDC(window, windowDC);

    GpGraphics* graphics = beginDrawing();
    logoImage = loadImage(IMAGE_LOGO);
    draw(graphics, layoutLogo(width, sizeOf(logoImage)));
    pushPicture(window);

    overallFrameImage = loadImage(IMAGE_OVERALL_FRAME);
    packageFrameImage = loadImage(IMAGE_PACKAGE_FRAME);
    overallFillImage = loadImage(IMAGE_OVERALL_FILL);
    packageFillImage = loadImage(IMAGE_PACKAGE_FILL);
    overallTipImage = loadImage(IMAGE_OVERALL_TIP);
    packageTipImage = loadImage(IMAGE_PACKAGE_TIP);
    if (graphics != nullptr) {
        GdipDeleteGraphics(graphics);
    }
    DrawProgress(window);
}

// The figures move without news while bytes arrive (the speed of a stalled transfer falls) and
// while a pause before the next attempt counts down: a redraw a second then, none otherwise.
void keepTicking(HWND window) {
    static bool ticking = false;
    const bool wanted = status.phase == RunPhase::Downloading ||
                        status.retrySecondsLeft(platform::monotonicMs()) > 0;
    if (wanted && !ticking) {
        SetTimer(window, kMeterTimer, kMeterTimerMs, nullptr);
    } else if (!wanted && ticking) {
        KillTimer(window, kMeterTimer);
    }
    ticking = wanted;
}

void onNotify(HWND window, WPARAM code, LPARAM argument) {
    if (code == NOTIFY_DONE) {
        if (LaunchMainProgram()) {
            return;
        }
        // Shown like the run's own failures: the worker has ended, its text is free to take.
        updateThread.errorText = formatString(MSG_LAUNCH_ERROR, LAUNCHER_NAME);
        code = NOTIFY_ERROR;
    }
    status.take(static_cast<unsigned>(code), static_cast<long>(argument), platform::monotonicMs());
    if (code == NOTIFY_WAITING_FOR_FILE && argument != 0) {
        status.heldFile = updateThread.heldFile();
    }
    keepTicking(window);
    DrawProgress(window);
}

// Clears where the bars are, for a run that starts again and has none yet.
void clearBars(HWND window) {
    ProgressState full;
    full.packageCount = 1;
    full.packageNumber = 1;
    full.packagePercent = 50;
    GpGraphics* graphics = beginDrawing();
    clearUnder(graphics, layoutProgress(full, clientWidth(window), progressImages()));
    if (graphics != nullptr) {
        GdipDeleteGraphics(graphics);
    }
}

// Starts the update again after a failure: the configuration, then the run, as at start-up.
void retryRun(HWND window) {
    status = RunStatus();
    keepTicking(window);
    clearBars(window);
    DrawProgress(window);
    if (!startup.startConfiguration(
            platform::NotifyTarget::of(reinterpret_cast<std::uintptr_t>(window)))) {
        onNotify(window, NOTIFY_CONFIG_FAILED, 0);
    }
}

// The failed run's control under a mouse message's client point, or none.
PanelControl controlAt(HWND window, LPARAM point) {
    if (!status.failed()) {
        return PANEL_NO_CONTROL;
    }
    // The picture's pixels are the window's, the mouse's the client area's.
    POINT at = {static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))};
    ClientToScreen(window, &at);
    RECT rect;
    GetWindowRect(window, &rect);
    return panelControlAt(bandLeft(window), at.x - rect.left, at.y - rect.top);
}

void onButtonUp(HWND window, LPARAM point) {
    const PanelControl pressed = pressedControl;
    pressedControl = PANEL_NO_CONTROL;
    if (pressed == PANEL_NO_CONTROL || controlAt(window, point) != pressed) {
        return;
    }
    if (pressed == PANEL_RETRY) {
        retryRun(window);
    } else {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
}

// A hand over a control of the failed run's panel.
bool setControlCursor(HWND window) {
    POINT at;
    GetCursorPos(&at);
    ScreenToClient(window, &at);
    if (controlAt(window, MAKELPARAM(at.x, at.y)) == PANEL_NO_CONTROL) {
        return false;
    }
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
    return true;
}

// The window keeps the size its picture was made for: no sizing border answers the mouse, and
// sizing or maximising asks for that same size at the same place.
LRESULT fixedHitTest(HWND window, WPARAM wParam, LPARAM lParam) {
    LRESULT hit = DefWindowProcA(window, WM_NCHITTEST, wParam, lParam);
    if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
        return HTBORDER;
    }
    return hit;
}

void fixedSize(HWND window, MINMAXINFO* info) {
    POINT size = {SPLASH_WIDTH, SPLASH_HEIGHT};
    RECT rect;
    GetWindowRect(window, &rect);
    info->ptMaxSize = size;
    info->ptMaxPosition.x = rect.left;
    info->ptMaxPosition.y = rect.top;
    info->ptMinTrackSize = size;
    info->ptMaxTrackSize = size;
}

}  // namespace

void DrawProgress(HWND window) {
    GpGraphics* graphics = beginDrawing();
    if (status.progress.packageCount != 0) {
        std::vector<DrawOp> ops =
            layoutProgress(status.progress, clientWidth(window), progressImages());
        clearUnder(graphics, ops);
        draw(graphics, ops);
    }
    drawTextBand(graphics, bandLeft(window), bandText(platform::monotonicMs()));
    pushPicture(window);
    if (graphics != nullptr) {
        GdipDeleteGraphics(graphics);
    }
}

LRESULT CALLBACK SplashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            onCreate(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
        case WM_ERASEBKGND:
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_UPDATE_NOTIFY:
            onNotify(window, wParam, lParam);
            return 0;
        case WM_TIMER:
            if (wParam == kMeterTimer) {
                keepTicking(window);
                DrawProgress(window);
            }
            return 0;
        case WM_NCHITTEST:
            return fixedHitTest(window, wParam, lParam);
        case WM_LBUTTONDOWN:
            pressedControl = controlAt(window, lParam);
            return 0;
        case WM_LBUTTONUP:
            onButtonUp(window, lParam);
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT && setControlCursor(window)) {
                return TRUE;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_GETMINMAXINFO:
            fixedSize(window, reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_SIZE || (wParam & 0xFFF0) == SC_MAXIMIZE) {
                return 0;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
