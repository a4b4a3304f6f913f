// Prints what the window system reports, one "name value..." per line: the title-bar metrics at a DPI
// (default 96) as the client's title bar reads them (SM_CYSIZEFRAME, SM_CYCAPTION, SM_CXPADDEDBORDER,
// SM_CXBORDER), and the primary monitor's work area (left top right bottom, device pixels).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const UINT dpi = argc > 1 ? UINT(std::atoi(argv[1])) : 96;
    std::printf("sizeFrame %d\n", GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi));
    std::printf("caption %d\n", GetSystemMetricsForDpi(SM_CYCAPTION, dpi));
    std::printf("paddedBorder %d\n", GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi));
    std::printf("border %d\n", GetSystemMetricsForDpi(SM_CXBORDER, dpi));
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        return 1;
    std::printf("workArea %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
    return 0;
}
