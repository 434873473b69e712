/*
 * Converts icons to and from a true-colour image. Loading lets the class library's icon draw
 * itself onto a zeroed true-colour image of the icon's size. Saving draws the image into a
 * screen-compatible bitmap of the system icon size and wraps it, with an all-clear mask, in an
 * icon handle that the icon class writes out.
 */
#include "imaging/icon.h"

#include <cstring>

namespace imaging {

using namespace gdi;

VCL_IMPLEMENT_GRAPHIC_CLASS(TIconGraphic, TDibGraphic, new TIconGraphic)

void TIconGraphic::LoadImageFromStream(rtl::TStream& Stream, int) {
    vcl::TIcon icon;
    icon.LoadFromStream(Stream);
    NewImage(icon.Width(), icon.Height(), ifTrueColor, nullptr, 0, 0);
    // Zeroing the bits first means every pixel the icon leaves undrawn comes out black.
    std::memset(FBits, 0, size_t(FBytesPerLine) * size_t(GetHeight()));
    icon.Draw(FCanvas.get(), vcl::Rect(0, 0, GetWidth(), GetHeight()));
}

void TIconGraphic::SaveToStream(rtl::TStream& Stream) {
    const int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, w, h);
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);  // all bits clear: every pixel opaque
    HDC dc = CreateCompatibleDC(screen);
    HICON handle = nullptr;
    // On any failure the catch frees whichever handles exist and rethrows. The handle is cleared
    // once the icon owns it, so the catch never destroys it a second time.
    try {
        if (!color || !mask || !dc) throw EEnvisionError("CreateDibSection failed");
        HGDIOBJ old = SelectObject(dc, color);
        if (!GetEmpty()) {
            vcl::TCanvas canvas(dc);
            // The image is drawn at its own size, so any part beyond the system icon size is
            // clipped away.
            Draw(&canvas, vcl::Rect(0, 0, GetWidth(), GetHeight()));
        }
        SelectObject(dc, old);
        // The fields are: an icon rather than a cursor, hotspot 0,0, the all-clear mask, and the
        // colour bitmap.
        ICONINFO ii{1, 0, 0, mask, color};
        handle = CreateIconIndirect(&ii);
        if (!handle) throw EEnvisionError("CreateIconIndirect failed");
        vcl::TIcon icon;
        icon.SetHandle(handle);
        handle = nullptr;
        icon.SaveToStream(Stream);
    } catch (...) {
        if (handle) DestroyIcon(handle);
        if (dc) DeleteDC(dc);
        if (color) DeleteObject(color);
        if (mask) DeleteObject(mask);
        throw;
    }
    DeleteDC(dc);
    DeleteObject(color);
    DeleteObject(mask);
}

}  // namespace imaging
