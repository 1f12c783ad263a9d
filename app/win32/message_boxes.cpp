#include "app/win32/message_boxes.h"

#include <commctrl.h>

#include "app/common/application_title.h"
#include "app/win32/wide_text.h"

namespace namecopy {

std::wstring ApplicationTitle() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return ToWide(ApplicationTitleFor(ToUtf8(path)));
}

void ShowErrorBox(HWND owner, const std::string& message) {
    ::MessageBoxW(owner, ToWide(WithFinalPeriod(message)).c_str(), ApplicationTitle().c_str(),
                  MB_OK | MB_ICONERROR);
}

void ShowWarningBox(HWND owner, const BoxText& text) {
    const std::wstring title = ApplicationTitle(), body = ToWide(text.text);
    if (!text.details.empty()) {
        // The task dialog keeps the whole list folded away under its expander.
        const std::wstring details = ToWide(text.details);
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_EXPAND_FOOTER_AREA;
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = title.c_str();
        config.pszMainIcon = TD_WARNING_ICON;
        config.pszContent = body.c_str();
        config.pszExpandedInformation = details.c_str();
        config.pszExpandedControlText = L"Скрыть подробности";
        config.pszCollapsedControlText = L"Подробности";
        if (SUCCEEDED(::TaskDialogIndirect(&config, nullptr, nullptr, nullptr))) return;
    }
    ::MessageBoxW(owner, body.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace namecopy
