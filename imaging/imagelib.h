// The image library's format registry and small shared helpers: the extension list that
// finds the class writing a file type, date and time texts with an explicit format, range
// clamping, progress notification, and the image transforms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/dibgraphic.h"
#include "platform/graphics/graphics.h"

namespace imaging {

// Start and end work of the library (registrations with the picture class, the extension
// list, the GIF clipboard format); each runs once however often it is called.
void StartImageLibrary();
void StopImageLibrary();

// Registers an extension with the picture class and the library's own list.
void RegisterGraphicFormat(const std::string& Extension, const std::string& Description,
                           vcl::TGraphicClass GraphicClass);
// The class registered for the name's extension (a name without one is taken as the
// extension itself), or none.
vcl::TGraphicClass GraphicClassFromFileName(const std::string& FileName);
// The extensions in the library's list, upper case, in registration order.
std::vector<std::string> RegisteredExtensions();

// What the library shows or hands over through a user interface is lent by the program that
// has one (the graphic viewer, qzimage), as the archive layer lends the ZIP engine its
// dialogs: the library itself shows nothing and reaches no clipboard. Unlent, a warning goes
// unshown and a graphic's own clipboard format (GIF data beside the bitmap) stays off it.
struct TLentUserInterface {
    // Shows a warning box with that caption (the PNG reader's "PNG Error"); the work goes on
    // when it is closed.
    std::function<void(const std::string& Text, const std::string& Caption)> OnWarning;
    // The clipboard's block of a format: got (false when it holds none) and set.
    std::function<bool(uint16_t Format, std::vector<uint8_t>& Data)> OnGetClipboardData;
    std::function<void(uint16_t Format, const std::vector<uint8_t>& Data)> OnSetClipboardData;
};
// Lends the library a user interface (an empty one takes it back); lend it before loading.
void LendUserInterface(TLentUserInterface UserInterface);
// Shows a warning through the lent interface, if any.
void ShowWarning(const std::string& Text, const std::string& Caption);
// The clipboard's block of a format through the lent interface: false without one.
bool GetClipboardData(uint16_t Format, std::vector<uint8_t>& Data);
void SetClipboardData(uint16_t Format, const std::vector<uint8_t>& Data);

// Screen gamma for the PNG reader.
double DisplayGamma();
void SetDisplayGamma(double Value);

// Date (time) text of a value under the given date (time) format: d, dd, ddd, dddd, m, mm,
// mmm, mmmm, yy, yyyy; h, hh, n, nn, s, ss, z, zzz, am/pm; quoted text is copied.
std::string DateToStrWithFormat(const std::string& Format, rtl::TDateTime Date);
std::string TimeToStrWithFormat(const std::string& Format, rtl::TDateTime Time);

int ClampInt(int Value, int Min, int Max);
bool HasBits(uint32_t Value, uint32_t Mask);

using TProgressHandler = std::function<void(rtl::TObject* Sender, uint8_t Percent)>;
// Percent of Current between Min and Max (100 when they are equal); the handler hears it
// when it differs from LastPercent. Answers the percent, 0 without a handler.
int NotifyProgress(rtl::TObject* Sender, int Current, int Min, int LastPercent, int Max,
                   const TProgressHandler& Handler);

[[noreturn]] void RaiseLzwNotSupported();
// Asks for huge pages under a large block about to be filled, where the system allows them:
// filled a small page at a time, its page faults cost more than the filling.
void AdviseHugePages(void* Block, size_t Size);

class TImageTransform : public rtl::TObject {
public:
    virtual std::string ClassName() const { return "TImageTransform"; }
    virtual void Apply(TDibGraphic* Image);
    virtual void ApplyOnDest(TDibGraphic* Source, TDibGraphic* Dest);
    TProgressHandler OnProgress;

protected:
    void Progress(int Current, int Min, int Max);
    uint8_t FLastPercent = 0;
};

class TNegativeTransform : public TImageTransform {
public:
    std::string ClassName() const override { return "TNegativeTransform"; }
    void Apply(TDibGraphic* Image) override;
    void ApplyOnDest(TDibGraphic* Source, TDibGraphic* Dest) override;
};

}  // namespace imaging
