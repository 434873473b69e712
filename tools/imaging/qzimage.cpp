// Converts between the image formats the library reads and writes (GIF, BMP, ICO, and the
// registered TIFF, PNG, JPEG, TGA, PCX and DCX; metafiles are read and drawn), and describes
// GIF files, for interop tests and benchmarks.
//   qzimage convert IN OUT [--rle]     by extension; GIF frames become the first frame's view
//   qzimage info FILE.gif              screen, frames, extensions and warnings
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/dibgraphic.h"
#include "imaging/gif.h"
#include "imaging/icon.h"
#include "imaging/bmkgraphic.h"
#include "imaging/imagelib.h"
#include "imaging/jpeg.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/metafile.h"

using namespace imaging;

namespace {

std::string extOf(const std::string& name) {
    std::string e = rtl::LowerCase(rtl::ExtractFileExt(name));
    return e.empty() ? e : e.substr(1);
}

std::unique_ptr<vcl::TGraphic> load(const std::string& name) {
    std::string e = extOf(name);
    std::unique_ptr<vcl::TGraphic> g;
    if (e == "gif") {
        auto gif = std::make_unique<TGIFImage>();
        gif->OnWarning = [](rtl::TObject*, int, const std::string& m) { std::fprintf(stderr, "warning: %s\n", m.c_str()); };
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

void convert(const std::string& in, const std::string& out, bool rle) {
    auto src = load(in);
    // a picture without any image would be written as an empty file
    if (src->GetEmpty()) throw rtl::Exception(in + " holds no image to convert");
    std::string e = extOf(out);
    if (e == "gif") {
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
    try {
        StartImageLibrary();
        if (argc >= 4 && std::strcmp(argv[1], "convert") == 0) {
            convert(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "--rle") == 0);
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "info") == 0) {
            info(argv[2]);
            return 0;
        }
        std::fprintf(stderr, "usage: qzimage convert IN OUT [--rle] | qzimage info FILE.gif\n");
        return 2;
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "qzimage: %s\n", e.Message.c_str());
        return 1;
    }
}
