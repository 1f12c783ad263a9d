#include "app/win32/work_area.h"

#include <algorithm>

namespace namecopy {
namespace {

// One axis: the start moved back as far as the end needs, never before the area's
// start; the length then cut to what is left.
void Fit(LONG& start, LONG& end, LONG areaStart, LONG areaEnd) {
    const LONG length = end - start;
    start = std::max(areaStart, std::min(start, areaEnd - length));
    end = std::min(start + length, areaEnd);
}

}  // namespace

RECT WorkAreaFor(const RECT& place) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

RECT FittedInto(const RECT& wanted, const RECT& work) {
    RECT fitted = wanted;
    Fit(fitted.left, fitted.right, work.left, work.right);
    Fit(fitted.top, fitted.bottom, work.top, work.bottom);
    return fitted;
}

}  // namespace namecopy
