#pragma once
// The one window, TForm1, made from its stored description (form1_layout.h). A
// click on Button1, or files dropped onto the window, run a batch on a worker;
// what went wrong is shown once the batch is over.

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/batch_session.h"

namespace namecopy {

class ProgressWindow;

class TForm1 : private BatchFront {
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
    // What the session of batches asks of the window.
    void ShowErrorBox(const std::string& message) override;
    void ShowWarningBox(const BoxText& text) override;
    void AppendLogLines(const std::string& lines) override;
    void ShowProgress(const BatchProgress& progress) override;
    void CloseWindow() override;
    std::string Prefix() override;
    std::string TargetFolder() override;
    void PostTake() override;
    void RunEventsUntil(const std::function<bool()>& finished) override;

    void DropFiles(HDROP drop);
    void EnableControls(bool enabled);
    void ApplyDpi(UINT dpi);
    void FitLabels();
    HWND Control(int id) const { return ::GetDlgItem(window_, id); }

    HWND window_ = nullptr;
    HWND focused_ = nullptr;  // the control that had the focus when the window was left
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    BatchSession session_{*this};
    // While a batch runs: its progress once it shows, the latest progress, and what the
    // progress timer does.
    std::unique_ptr<ProgressWindow> progress_;
    std::optional<BatchProgress> latest_;
    std::function<void()> showProgress_;
};

}  // namespace namecopy
