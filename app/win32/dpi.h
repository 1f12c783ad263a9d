#pragma once
// Sizes are designed for 96 pixels per inch; on another screen the window and
// its controls grow in proportion.

#include <windows.h>

namespace namecopy {

inline constexpr UINT kDesignedDpi = 96;

// The DPI of the window's screen (of the main screen for no window), on every
// version of Windows: the per-monitor calls where the system has them.
UINT DpiOf(HWND window);

inline int Scaled(int designed, UINT dpi) {
    return ::MulDiv(designed, static_cast<int>(dpi), static_cast<int>(kDesignedDpi));
}

}  // namespace namecopy
