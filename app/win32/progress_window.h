#pragma once
// The window that shows a long batch: how many files are done, the file under
// way, a bar, and Cancel, which stops the batch (a large copy under way is dropped).

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

namespace namecopy {

class ProgressWindow {
public:
    // Shown at once, over `owner`, in the owner's font.
    ProgressWindow(HWND owner, HFONT font, std::function<void()> cancel);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void Show(std::size_t done, std::size_t total, const std::string& source);
    // Tab, Enter and Escape for its button; true when the message was its own.
    bool DialogMessage(MSG& message);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Cancel();

    std::function<void()> cancel_;
    HWND window_ = nullptr;
    HWND count_ = nullptr;
    HWND file_ = nullptr;
    HWND bar_ = nullptr;
    HWND button_ = nullptr;
};

}  // namespace namecopy
