#pragma once
// The one window, TForm1, made from its stored description (form1_layout.h). A
// click on Button1, or files dropped onto the window, run a batch on a worker;
// what went wrong is shown once the batch is over.

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/copy_failure.h"

namespace namecopy {

class ProgressWindow;

class TForm1 {
public:
    explicit TForm1(HINSTANCE instance);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return window_; }
    // Tab between the controls, Enter on the focused button; true when taken.
    bool DialogMessage(MSG& message);

    // Chooses files in the system's open dialog and copies them; cancelling the
    // dialog does nothing.
    void Button1Click();

    LRESULT Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // The central error report: runs an event handler, shows an exception that
    // leaves it in the error box, then the copies that did not happen.
    void HandleEvent(const std::function<void()>& handler);
    // Runs the batch to its end with the window repainting; throws what stopped it.
    void RunBatch(std::vector<std::string> sources);
    void DropFiles(HDROP drop);
    void AppendLogLines(const std::string& lines);
    void ApplyDpi(UINT dpi);
    void FitLabels();
    HWND Control(int id) const { return ::GetDlgItem(window_, id); }

    HWND window_ = nullptr;
    HWND focused_ = nullptr;  // the control that had the focus when the window was left
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    std::vector<CopyFailure> failedCopies_;
    // While a batch runs: what its wake message does, and when the progress shows.
    std::function<void()> take_;
    std::function<void()> showProgress_;
    std::function<void()> requestStop_;
    bool batchRunning_ = false;
    bool closeAfterBatch_ = false;  // closing was asked for while a batch ran
};

}  // namespace namecopy
