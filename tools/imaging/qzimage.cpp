// Converts between the image formats the library reads and writes (GIF, BMP, ICO, and the
// registered TIFF, PNG, JPEG, TGA, PCX and DCX; metafiles are read and drawn), and describes
// GIF files, for interop tests and benchmarks. A picture is also written as a binary PPM
// (.ppm), the output netpbm's and libjpeg's tools compare with.
//   qzimage convert IN OUT [--rle]     by extension; GIF frames become the first frame's view
//   qzimage info FILE.gif              screen, frames, extensions and warnings
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imaging/dibgraphic.h"
#include "imaging/gif.h"
#include "imaging/icon.h"
#include "imaging/bmkgraphic.h"
#include "imaging/imagelib.h"
#include "imaging/jpeg.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/metafile.h"
#include "platform/vcl/dialog_service.h"

using namespace imaging;

namespace {

std::string extOf(const std::string& name) {
    std::string e = rtl::LowerCase(rtl::ExtractFileExt(name));
    return e.empty() ? e : e.substr(1);
}

// A GIF read for a one-frame target stops after its first frame, the only one written.
std::unique_ptr<vcl::TGraphic> load(const std::string& name, bool firstFrameOnly) {
    std::string e = extOf(name);
    std::unique_ptr<vcl::TGraphic> g;
    if (e == "gif") {
        auto gif = std::make_unique<TGIFImage>();
        gif->OnWarning = [](rtl::TObject*, int, const std::string& m) { std::fprintf(stderr, "warning: %s\n", m.c_str()); };
        gif->FirstFrameOnly = firstFrameOnly;
        g = std::move(gif);
    } else if (e == "bmp") {
        g = std::make_unique<vcl::TBitmap>();
    } else if (e == "ico") {
        g = std::make_unique<TIconGraphic>();
    } else if (e == "wmf" || e == "emf") {
        g = std::make_unique<vcl::TMetafile>();
    } else if (vcl::TGraphicClass cls = GraphicClassFromFileName(name)) {
        g.reset(cls->Create());
    } else {
        throw rtl::Exception("unknown input format: " + name);
    }
    g->LoadFromFile(name);
    return g;
}

// Red, green, blue of one row of a device-independent picture.
void rgbRow(TDibGraphic& dib, int y, uint8_t* out) {
    const uint8_t* row = dib.ScanLine(y);
    const int w = dib.GetWidth();
    const gdi::RGBQUAD* pal = dib.LogPalette().palPalEntry;
    auto put = [&](int x, unsigned index) {
        const gdi::RGBQUAD& c = pal[index];
        out[3 * x] = c.rgbRed, out[3 * x + 1] = c.rgbGreen, out[3 * x + 2] = c.rgbBlue;
    };
    switch (dib.ImageFormat()) {
        case ifTrueColor:
            for (int x = 0; x < w; ++x, row += 3, out += 3) out[0] = row[2], out[1] = row[1], out[2] = row[0];
            break;
        case ifGray256:
        case ifColor256:
            for (int x = 0; x < w; ++x) put(x, row[x]);
            break;
        case ifGray16:
        case ifColor16:
            for (int x = 0; x < w; ++x) put(x, (row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
            break;
        case ifBlackWhite:
            for (int x = 0; x < w; ++x) put(x, (row[x / 8] >> (7 - x % 8)) & 1);
            break;
    }
}

// The first frame of a GIF when it alone is the picture: it covers the screen and has no
// transparent colour.
TGIFSubImage* wholeFrame(vcl::TGraphic* src) {
    auto* gif = dynamic_cast<TGIFImage*>(src);
    if (!gif || gif->Images().Count() == 0) return nullptr;
    TGIFSubImage* f = gif->Images().SubImages(0);
    if (f->Left() || f->Top() || f->Width() != gif->GetWidth() || f->Height() != gif->GetHeight() || f->Transparent() ||
        !f->Data())
        return nullptr;
    return f;
}

// A binary PPM file written a strip of rows at a time.
class PpmFile {
public:
    PpmFile(const std::string& name, int width, int height) : FName(name), FRowBytes(size_t(width) * 3) {
        if (width <= 0 || height <= 0) throw rtl::Exception(name + ": nothing to write");
        FFile.reset(std::fopen(name.c_str(), "wb"));
        if (!FFile) throw rtl::Exception("cannot create " + name);
        std::fprintf(FFile.get(), "P6\n%d %d\n255\n", width, height);
    }
    size_t RowBytes() const { return FRowBytes; }
    void Write(const uint8_t* rows, int count) {
        if (std::fwrite(rows, FRowBytes, size_t(count), FFile.get()) != size_t(count)) Fail();
    }
    void Close() {
        if (std::fclose(FFile.release()) != 0) Fail();
    }

private:
    [[noreturn]] void Fail() { throw rtl::Exception("cannot write " + FName); }
    std::string FName;
    size_t FRowBytes;
    std::unique_ptr<FILE, int (*)(FILE*)> FFile{nullptr, std::fclose};
};

// A JPEG file straight into a PPM, a strip at a time, without holding the picture; gray
// samples are spread to red, green and blue as the picture's palette does.
void jpegToPpm(const std::string& in, const std::string& out) {
    rtl::TFileStream s(in, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    std::unique_ptr<PpmFile> ppm;
    std::vector<uint8_t> rgb;
    int components = 3;
    try {
        ReadJpegRows(
            s,
            [&](int w, int h, int c) {
                ppm = std::make_unique<PpmFile>(out, w, h);
                components = c;
            },
            [&](const uint8_t* rows, int count) {
                if (components == 3) return ppm->Write(rows, count);
                const size_t n = ppm->RowBytes() / 3 * size_t(count);
                rgb.resize(n * 3);
                for (size_t i = 0; i < n; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = rows[i];
                ppm->Write(rgb.data(), count);
            });
        ppm->Close();
    } catch (...) {
        // a failed conversion leaves no file, as when the picture is read first
        if (ppm) {
            ppm.reset();
            std::remove(out.c_str());
        }
        throw;
    }
}

// A binary PPM of the picture: straight from a device-independent picture's rows or a GIF
// frame's colour indices, else from the picture drawn as true colour.
void writePpm(vcl::TGraphic* src, const std::string& out) {
    auto* dib = dynamic_cast<TDibGraphic*>(src);
    TGIFSubImage* frame = wholeFrame(src);
    uint8_t colors[256][3] = {};
    if (frame) {
        TGIFColorMap& map = frame->ActiveColorMap();
        std::memcpy(colors, map.Data(), size_t(std::min(map.Count(), 256)) * 3);
    }
    vcl::TBitmap b;
    if (!dib && !frame) {
        b.Assign(src);
        b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    }
    const int w = dib ? dib->GetWidth() : frame ? frame->Width() : b.Width();
    const int h = dib ? dib->GetHeight() : frame ? frame->Height() : b.Height();
    PpmFile f(out, w, h);
    // rows gathered a few hundred kilobytes at a time
    const size_t rowBytes = f.RowBytes();
    const int batch = int(std::min(std::max<size_t>(1, (size_t(1) << 19) / rowBytes), size_t(h)));
    std::vector<uint8_t> buf(rowBytes * size_t(batch));
    for (int y0 = 0; y0 < h; y0 += batch) {
        const int n = std::min(batch, h - y0);
        for (int i = 0; i < n; ++i) {
            uint8_t* o = buf.data() + size_t(i) * rowBytes;
            if (dib) {
                rgbRow(*dib, y0 + i, o);
            } else if (frame) {
                const uint8_t* r = frame->Data() + size_t(y0 + i) * size_t(w);
                for (int x = 0; x < w; ++x, o += 3) std::memcpy(o, colors[r[x]], 3);
            } else {
                const uint8_t* r = b.ScanLine(y0 + i);
                for (int x = 0; x < w; ++x, r += 3, o += 3) o[0] = r[2], o[1] = r[1], o[2] = r[0];
            }
        }
        f.Write(buf.data(), n);
    }
    f.Close();
}

// A metafile drawn at its own size on white, the picture every raster writer takes.
std::unique_ptr<vcl::TGraphic> rasterized(vcl::TMetafile& m) {
    auto b = std::make_unique<vcl::TBitmap>();
    const int w = m.GetWidth(), h = m.GetHeight();
    if (w <= 0 || h <= 0) return b;
    b->SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b->SetSize(w, h);
    b->Canvas()->Brush.Color = 0xFFFFFF;
    b->Canvas()->FillRect(vcl::Rect(0, 0, w, h));
    m.Draw(b->Canvas(), vcl::Rect(0, 0, w, h));
    return b;
}

// Whether the file is named as a JPEG picture, without starting the image library.
bool jpegName(const std::string& name) {
    const std::string e = rtl::UpperCase(extOf(name));
    return std::any_of(std::begin(JpegFileExtensions), std::end(JpegFileExtensions), [&](const char* j) { return e == j; });
}

void convert(const std::string& in, const std::string& out, bool rle) {
    StartImageLibrary();
    auto src = load(in, extOf(out) != "gif");
    // a picture without any image would be written as an empty file
    if (src->GetEmpty()) throw rtl::Exception(in + " holds no image to convert");
    if (auto* m = dynamic_cast<vcl::TMetafile*>(src.get())) {
        src = rasterized(*m);
        if (src->GetEmpty()) throw rtl::Exception(in + " holds no image to convert");
    }
    std::string e = extOf(out);
    if (e == "ppm") {
        writePpm(src.get(), out);
    } else if (e == "gif") {
        TGIFImage gif;
        gif.Encoding = rle ? 1 : 0;
        if (auto* g = dynamic_cast<TGIFImage*>(src.get())) {
            gif.Assign(g);
            gif.Encoding = rle ? 1 : 0;
        } else {
            vcl::TBitmap b;
            b.Assign(src.get());
            gif.Assign(&b);
        }
        gif.SaveToFile(out);
    } else if (e == "bmp") {
        vcl::TBitmap b;
        b.Assign(src.get());
        b.SaveToFile(out);
    } else if (e == "ico") {
        TIconGraphic ico;
        vcl::TBitmap b;
        b.Assign(src.get());
        ico.Assign(&b);
        ico.SaveToFile(out);
    } else if (vcl::TGraphicClass cls = GraphicClassFromFileName(out)) {
        std::unique_ptr<vcl::TGraphic> dst(cls->Create());
        dst->Assign(src.get());
        // JPEG takes gray or true colour and Targa 8 or 24 bits: other pictures go as true colour
        auto* dib = dynamic_cast<TDibGraphic*>(dst.get());
        const bool jpeg = dynamic_cast<TJpegGraphic*>(dib) != nullptr, tga = dynamic_cast<TTgaGraphic*>(dib) != nullptr;
        if (dib && !dib->GetEmpty() && dib->ImageFormat() != ifTrueColor &&
            ((jpeg && dib->ImageFormat() != ifGray256) ||
             (tga && dib->ImageFormat() != ifGray256 && dib->ImageFormat() != ifColor256))) {
            TDibGraphic copy;
            copy.Assign(dib);
            dib->NewImage(copy.GetWidth(), copy.GetHeight(), ifTrueColor, nullptr, uint16_t(copy.GetXDpi()),
                          uint16_t(copy.GetYDpi()));
            for (int y = 0; y < copy.GetHeight(); ++y)
                for (int x = 0; x < copy.GetWidth(); ++x) dib->SetPixel(x, y, copy.GetPixel(x, y));
        }
        dst->SaveToFile(out);
    } else {
        throw rtl::Exception("unknown output format: " + out);
    }
}

void info(const std::string& name) {
    TGIFImage g;
    g.OnWarning = [](rtl::TObject*, int, const std::string& m) { std::printf("warning: %s\n", m.c_str()); };
    g.LoadFromFile(name);
    std::printf("GIF%s %dx%d background %d global colours %d\n", g.Header().Version.c_str(), g.GetWidth(),
                g.GetHeight(), g.Header().BackgroundColorIndex(), g.GlobalColorMap().Count());
    for (int i = 0; i < g.Images().Count(); ++i) {
        TGIFSubImage* f = g.Images().SubImages(i);
        std::printf("frame %d: %d,%d %dx%d%s local colours %d\n", i, f->Left(), f->Top(), f->Width(), f->Height(),
                    f->Interlaced() ? " interlaced" : "", f->ColorMap().Count());
        for (int k = 0; k < f->Extensions().Count(); ++k) {
            TGIFExtension* x = f->Extensions().Extensions(k);
            if (auto* c = dynamic_cast<TGIFGraphicControlExtension*>(x))
                std::printf("  control: delay %d disposal %d transparent %s index %d\n", c->Delay(), int(c->Disposal()),
                            c->Transparent() ? "yes" : "no", c->TransparentColorIndex());
            else if (auto* l = dynamic_cast<TGIFAppExtNSLoop*>(x))
                std::printf("  loop: %d\n", l->Loops());
            else if (auto* t = dynamic_cast<TGIFCommentExtension*>(x))
                std::printf("  comment: %s\n", t->Comment().Text().c_str());
            else
                std::printf("  %s\n", x->ClassName().c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // the PNG reader's warnings are boxes, as the class library shows them on a terminal
    TLentUserInterface ui;
    ui.OnWarning = [](const std::string& text, const std::string& caption) {
        vcl::MessageBox(text, caption, vcl::MB_OK | vcl::MB_ICONWARNING);
    };
    LendUserInterface(std::move(ui));
    try {
        if (argc >= 4 && std::strcmp(argv[1], "convert") == 0) {
            // a JPEG becomes a PPM row by row, before and without the image library's set-up:
            // a small conversion then costs little more than starting the process
            if (extOf(argv[3]) == "ppm" && jpegName(argv[2])) jpegToPpm(argv[2], argv[3]);
            else convert(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "--rle") == 0);
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "info") == 0) {
            StartImageLibrary();
            info(argv[2]);
            return 0;
        }
        std::fprintf(stderr, "usage: qzimage convert IN OUT [--rle] | qzimage info FILE.gif\n");
        return 2;
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "qzimage: %s\n", e.Message.c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        // a picture larger than the memory the process may have fails as any other
        std::fprintf(stderr, "qzimage: Out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzimage: %s\n", e.what());
        return 1;
    }
}
