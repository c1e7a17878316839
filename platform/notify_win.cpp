#include "platform/notify.h"

#include <windows.h>

namespace platform {

namespace {

const char kReceiverClass[] = "AutoUpdateNotifyReceiver";

bool registerReceiverClass() {
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kReceiverClass;
        return RegisterClassExA(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

void postNotify(NotifyTarget target, unsigned code, long arg) {
    PostMessageA(reinterpret_cast<HWND>(target.value()), NOTIFY_MESSAGE, code, arg);
}

NotifyTarget notifyReceiverCreate() {
    if (!registerReceiverClass()) {
        return 0;
    }
    HWND window = CreateWindowExA(0, kReceiverClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    return NotifyTarget::of(reinterpret_cast<std::uintptr_t>(window));
}

bool notifyReceive(NotifyTarget receiver, Notification* out, int timeoutMs) {
    HWND window = reinterpret_cast<HWND>(receiver.value());
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        if (PeekMessageA(&message, window, NOTIFY_MESSAGE, NOTIFY_MESSAGE, PM_REMOVE)) {
            out->code = static_cast<unsigned>(message.wParam);
            out->arg = static_cast<long>(message.lParam);
            return true;
        }
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= static_cast<DWORD>(timeoutMs)) {
                return false;
            }
            wait = static_cast<DWORD>(timeoutMs) - elapsed;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_POSTMESSAGE);
    }
}

void notifyReceiverClose(NotifyTarget receiver) {
    DestroyWindow(reinterpret_cast<HWND>(receiver.value()));
}

}  // namespace platform
