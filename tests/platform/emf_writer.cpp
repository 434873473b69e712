// Writes an enhanced metafile through libEMF, an independent GDI-to-EMF library: a white
// background, a red rectangle with a blue 1-pixel frame, a green ellipse, a yellow
// triangle, a black diagonal line and a thick magenta line, in a 200 x 100 pixel frame.
// With "text": black "Hello" through a wide font and string at (20, 10), 20 pixels high,
// and red "Hi" on blue through ANSI calls at (120, 60), 30 pixels high.
//   emf_writer OUT.emf [text]
#include <libEMF/emf.h>

#include <cstdio>

#include <cstring>

static int text(HDC dc) {
    LOGFONTW wide = {};
    wide.lfHeight = -20;
    wide.lfWeight = FW_NORMAL;
    const WCHAR face[] = {'D', 'e', 'j', 'a', 'V', 'u', ' ', 'S', 'a', 'n', 's', 0};
    std::memcpy(wide.lfFaceName, face, sizeof face);
    HFONT f1 = CreateFontIndirectW(&wide);
    SelectObject(dc, f1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const WCHAR hello[] = {'H', 'e', 'l', 'l', 'o'};
    ExtTextOutW(dc, 20, 10, 0, nullptr, hello, 5, nullptr);
    LOGFONTA ansi = {};
    ansi.lfHeight = -30;
    ansi.lfWeight = FW_BOLD;
    std::strcpy(ansi.lfFaceName, "Arial");
    HFONT f2 = CreateFontIndirectA(&ansi);
    SelectObject(dc, f2);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 255));
    SetTextColor(dc, RGB(255, 0, 0));
    ExtTextOutA(dc, 120, 60, 0, nullptr, "Hi", 2, nullptr);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    HDC ref = 0;
    // 200 x 100 pixels of libEMF's reference device (1024 x 768 pixels on 320 x 240 mm), in 0.01 mm
    RECT frame = {0, 0, 6250, 3125};
    HDC dc = CreateEnhMetaFileA(ref, argv[1], &frame, nullptr);
    if (!dc) return 1;
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    HPEN none = (HPEN)GetStockObject(NULL_PEN);
    SelectObject(dc, none);
    SelectObject(dc, white);
    Rectangle(dc, 0, 0, 201, 101);
    if (argc == 3) {
        text(dc);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        if (!emf) return 1;
        DeleteEnhMetaFile(emf);
        return 0;
    }
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, blue);
    SelectObject(dc, red);
    Rectangle(dc, 10, 10, 60, 50);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    SelectObject(dc, none);
    SelectObject(dc, green);
    Ellipse(dc, 80, 10, 140, 70);
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    SelectObject(dc, yellow);
    POINT tri[3] = {{150, 90}, {195, 90}, {172, 20}};
    Polygon(dc, tri, 3);
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    SelectObject(dc, black);
    MoveToEx(dc, 10, 90, nullptr);
    LineTo(dc, 100, 60);
    HPEN thick = CreatePen(PS_SOLID, 5, RGB(255, 0, 255));
    SelectObject(dc, thick);
    MoveToEx(dc, 10, 70, nullptr);
    LineTo(dc, 60, 70);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    if (!emf) return 1;
    DeleteEnhMetaFile(emf);
    return 0;
}
