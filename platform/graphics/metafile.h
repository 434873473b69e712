// The class library's metafile picture: Windows metafiles (placeable and plain) and
// enhanced metafiles, held as loaded and drawn by the metafile player (platform/metafile),
// which plays their records onto our GDI as the GDI plays them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/graphics.h"

namespace vcl {

class TMetafile : public TGraphic {
    VCL_GRAPHIC_CLASS(TMetafile)
public:
    void Assign(TPersistent* Source) override;
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return FData.empty(); }
    int GetWidth() override { return FWidth; }
    int GetHeight() override { return FHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    // Raises EInvalidGraphic "Metafile is not valid" for what is neither kind, or has a
    // record that runs past the file or is shorter than its own type and size.
    void LoadFromStream(rtl::TStream& Stream) override;
    // Writes the metafile as it was loaded.
    void SaveToStream(rtl::TStream& Stream) override;
    void LoadFromClipboardFormat(uint16_t AFormat, THandle AData, gdi::HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, THandle& AData, gdi::HPALETTE& APalette) override;

    bool Enhanced() const { return FEnhanced; }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
    bool FEnhanced = false;
    int FWidth = 0, FHeight = 0;
};

}  // namespace vcl
