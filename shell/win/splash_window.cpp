// The splash window: a layered window whose whole picture lives in memoryDC and is pushed with
// UpdateLayeredWindow. Main thread only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/progress_geometry.h"
#include "shell/win/shell.h"
#include "update/update_thread.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

const UINT kStringProgressLabel = 105;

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
ProgressState progress;
bool errorShown;

// The band below the bars that carries the progress label (one line) or the error text (up
// to two lines).
const int kTextBandTop = 218;
const int kTextBandHeight = 44;
const int kLabelHeight = 24;
const int kTextBandWidth = 360;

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

// Replaces the text band with a dark panel carrying `text`; an empty text clears the band to
// transparent. The band lies below the bars, so the logo is never touched.
void drawTextBand(GpGraphics* graphics, int x, const std::wstring& text, int panelHeight,
                  ARGB colour) {
    if (graphics == nullptr) {
        return;
    }
    REAL left = static_cast<REAL>(x);
    REAL top = static_cast<REAL>(kTextBandTop);
    REAL width = static_cast<REAL>(kTextBandWidth);

    GdipSetCompositingMode(graphics, CompositingModeSourceCopy);
    GpSolidFill* clear = nullptr;
    GdipCreateSolidFill(0x00000000, &clear);
    GdipFillRectangle(graphics, clear, left - 2, top - 2, width + 4,
                      static_cast<REAL>(kTextBandHeight) + 4);
    GdipDeleteBrush(clear);
    GdipSetCompositingMode(graphics, CompositingModeSourceOver);
    if (text.empty()) {
        return;
    }
    REAL height = static_cast<REAL>(panelHeight);
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);

    // Panel: a rounded, nearly opaque plate with a bronze edge, matching the troughs.
    GpPath* panel = nullptr;
    GdipCreatePath(FillModeAlternate, &panel);
    REAL r = 8;
    REAL right = left + width - 1;
    REAL bottom = top + height - 1;
    GdipAddPathArc(panel, left, top, 2 * r, 2 * r, 180, 90);
    GdipAddPathArc(panel, right - 2 * r, top, 2 * r, 2 * r, 270, 90);
    GdipAddPathArc(panel, right - 2 * r, bottom - 2 * r, 2 * r, 2 * r, 0, 90);
    GdipAddPathArc(panel, left, bottom - 2 * r, 2 * r, 2 * r, 90, 90);
    GdipClosePathFigure(panel);
    GpSolidFill* plate = nullptr;
    GdipCreateSolidFill(0xE0140E0A, &plate);
    GdipFillPath(graphics, plate, panel);
    GpPen* edge = nullptr;
    GdipCreatePen1(0xFF6B4318, 1, UnitPixel, &edge);
    GdipDrawPath(graphics, edge, panel);
    GdipDeletePen(edge);
    GdipDeleteBrush(plate);
    GdipDeletePath(panel);

    // The glyphs go in as a path, so they carry alpha on any surface.
    GpFontFamily* family = textFamily();
    if (family != nullptr) {
        GpStringFormat* format = nullptr;
        GdipCreateStringFormat(0, LANG_NEUTRAL, &format);
        GdipSetStringFormatAlign(format, StringAlignmentCenter);
        GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
        RectF box(left + 10, top + 2, width - 20, height - 4);
        GpPath* glyphs = nullptr;
        GdipCreatePath(FillModeWinding, &glyphs);
        GdipAddPathString(glyphs, text.c_str(), static_cast<INT>(text.size()), family,
                          FontStyleRegular, 14, &box, format);
        GpSolidFill* ink = nullptr;
        GdipCreateSolidFill(colour, &ink);
        GdipFillPath(graphics, ink, glyphs);
        GdipDeleteBrush(ink);
        GdipDeletePath(glyphs);
        GdipDeleteStringFormat(format);
    }
    GdipSetSmoothingMode(graphics, SmoothingModeNone);
}

std::wstring loadWide(UINT id) {
    wchar_t buffer[256];
    int length = LoadStringW(appInstance, id, buffer, 256);
    return std::wstring(buffer, length > 0 ? length : 0);
}

int clientWidth(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    return client.right - client.left;
}

int textBandLeft(HWND window) {
    return (clientWidth(window) - kTextBandWidth) / 2 + 5;
}

std::wstring progressLabel() {
    wchar_t numbers[64];
    wsprintfW(numbers, L"%u / %u    %u%%", progress.packageNumber, progress.packageCount,
              progress.packagePercent);
    return loadWide(kStringProgressLabel) + numbers;
}

// The error text arrives in code page 936 whatever the system's code page is.
std::wstring errorTextWide() {
    // The worker stored the text before it posted NOTIFY_ERROR, its last message.
    const std::string& text = updateThread.errorText;
    if (text.empty()) {
        return std::wstring();
    }
    int length =
        MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

void showError(HWND window) {
    errorShown = true;
    std::wstring text = errorTextWide();
    if (text.empty()) {
        return;
    }
    GpGraphics* graphics = beginDrawing();
    drawTextBand(graphics, textBandLeft(window), text, kTextBandHeight, 0xFFFFB080);
    pushPicture(window);
    if (graphics != nullptr) {
        GdipDeleteGraphics(graphics);
    }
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

    SelectObject(memoryDC, CreatePen(PS_SOLID, 1, RGB(54, 46, 34)));
    SetTextColor(memoryDC, RGB(0xE0, 0xE0, 0xE0));
    SetBkMode(memoryDC, TRANSPARENT);
    SelectObject(memoryDC, CreateFontA(15, 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                       OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS, DEFAULT_QUALITY,
                                       DEFAULT_PITCH | FF_DONTCARE, "Arial"));
    CreateSolidBrush(RGB(0, 0, 0));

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
}

void onNotify(HWND window, WPARAM code, LPARAM argument) {
    switch (code) {
        case NOTIFY_DONE:
            LaunchMainProgram();
            break;
        case NOTIFY_ERROR:
            showError(window);
            break;
        case NOTIFY_FILE_PROGRESS:
            progress.onFileProgress(static_cast<long>(argument));
            DrawProgress(window);
            break;
        case NOTIFY_TRANSFER_PROGRESS:
            progress.onTransferProgress(static_cast<std::uint32_t>(argument));
            DrawProgress(window);
            break;
        default:
            break;
    }
}

}  // namespace

void DrawProgress(HWND window) {
    if (progress.packageCount == 0) {
        return;
    }
    ProgressImages images;
    images.overallFrame = sizeOf(overallFrameImage);
    images.packageFrame = sizeOf(packageFrameImage);
    images.overallFill = sizeOf(overallFillImage);
    images.packageFill = sizeOf(packageFillImage);
    images.overallTip = sizeOf(overallTipImage);
    images.packageTip = sizeOf(packageTipImage);

    GpGraphics* graphics = beginDrawing();
    draw(graphics, layoutProgress(progress, clientWidth(window), images));
    // An error text, once shown, stays: the label does not replace it.
    if (!errorShown) {
        drawTextBand(graphics, textBandLeft(window), progressLabel(), kLabelHeight, 0xFFE0E0E0);
    }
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
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
