#pragma once
// Where the tests run, for the few outcomes that differ between Windows and
// Wine.

#ifdef _WIN32
#include <windows.h>

namespace namecopy::testing_support {

// Wine's ntdll has a function that Windows' lacks.
inline bool UnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace namecopy::testing_support
#endif
