#pragma once
// The window that shows a long batch: how many files are done, the file under
// way and its bytes, each with a bar, and Cancel, which stops the batch (a copy
// under way is dropped).

#include <windows.h>

#include <functional>
#include <string>

#include "app/common/progress_view.h"

namespace namecopy {

class ProgressWindow {
public:
    // Shown at once, over `owner`, in the owner's font.
    ProgressWindow(HWND owner, HFONT font, std::function<void()> cancel);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void Show(const ProgressView& view);
    // Takes the activation, and the keyboard with it, back from its owner.
    void Activate();
    // Tab, Enter and Escape for its button; true when the message was its own.
    bool DialogMessage(MSG& message);

    LRESULT Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void Cancel();

    std::function<void()> cancel_;
    HWND window_ = nullptr;
    HWND count_ = nullptr;
    HWND files_ = nullptr;
    HWND file_ = nullptr;
    HWND bytes_ = nullptr;
    HWND size_ = nullptr;
    HWND button_ = nullptr;
};

}  // namespace namecopy
