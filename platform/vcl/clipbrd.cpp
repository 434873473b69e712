/*
 * Keeps clipboard data in the process: GDI handles in FHandles and byte blocks in FBlocks, both
 * behind one recursive mutex. Text is mirrored to and from the desktop through an optional bridge.
 * CF_TEXT that is set goes to the desktop with LF line ends. CF_TEXT that is read comes from the
 * desktop first, with CR LF ends, and falls back to the stored block. Open and Close hold the same
 * lock across several calls, which the recursive mutex allows alongside each method's own lock.
 */
#include "platform/vcl/clipbrd.h"

#include <atomic>

namespace vcl {

namespace {

// Atomic so that a bridge set on one thread is read whole on another; each use loads it once.
std::atomic<const TClipboardTextBridge*> gTextBridge{nullptr};

// The desktop's text, when a bridge is there and holds some. The desktop's lines end in LF
// and the clipboard's text in CR LF: a lone LF gains its CR, so either form pastes.
bool desktopText(std::string& text) {
    const TClipboardTextBridge* b = gTextBridge.load();
    std::string got;
    if (!b || !b->GetText || !b->GetText(got)) return false;
    text.clear();
    text.reserve(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // "a\nb\r\nc" becomes "a\r\nb\r\nc": only an LF without a CR before it gains one.
        if (got[i] == '\n' && (i == 0 || got[i - 1] != '\r')) text += '\r';
        text += got[i];
    }
    return true;
}

// What the desktop gets: the text to its first NUL, as a C string, with LF line ends.
std::string desktopForm(const std::vector<uint8_t>& Data) {
    std::string text;
    text.reserve(Data.size());
    for (size_t i = 0; i < Data.size() && Data[i]; ++i)
        if (!(Data[i] == '\r' && i + 1 < Data.size() && Data[i + 1] == '\n')) text += char(Data[i]);
    return text;
}

}  // namespace

void SetClipboardTextBridge(const TClipboardTextBridge* bridge) { gTextBridge = bridge; }

TClipboard::~TClipboard() { ClearLocked(); }

void TClipboard::Open() { FLock.lock(); }
void TClipboard::Close() { FLock.unlock(); }

void TClipboard::ClearLocked() {
    // Each stored handle is deleted through the GDI wrapper, so the clipboard owns every handle
    // set on it.
    for (auto& [fmt, h] : FHandles) gdi::DeleteObject(static_cast<gdi::HGDIOBJ>(h));
    FHandles.clear();
    FBlocks.clear();
}

void TClipboard::Clear() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    ClearLocked();
}

bool TClipboard::HasFormat(uint16_t Format) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::string text;
    // CF_TEXT counts as present whenever the desktop has text, even with nothing of ours stored.
    if (Format == CF_TEXT && desktopText(text)) return true;
    return FHandles.count(Format) || FBlocks.count(Format);
}

THandle TClipboard::GetAsHandle(uint16_t Format) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FHandles.find(Format);
    return it == FHandles.end() ? nullptr : it->second;
}

void TClipboard::SetAsHandle(uint16_t Format, THandle Value) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FHandles.find(Format);
    // A different handle for the format deletes the old one, and the same handle again is kept; a
    // null Value removes the format after its old handle is deleted.
    if (it != FHandles.end() && it->second != Value) gdi::DeleteObject(static_cast<gdi::HGDIOBJ>(it->second));
    if (Value) FHandles[Format] = Value;
    else FHandles.erase(Format);
}

bool TClipboard::GetAsBytes(uint16_t Format, std::vector<uint8_t>& Data) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // another program's copy is newer than anything of ours it replaced
    if (std::string text; Format == CF_TEXT && desktopText(text)) {
        Data.assign(text.begin(), text.end());
        return true;
    }
    auto it = FBlocks.find(Format);
    if (it == FBlocks.end()) return false;
    Data = it->second;
    return true;
}

void TClipboard::SetAsBytes(uint16_t Format, const std::vector<uint8_t>& Data) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FBlocks[Format] = Data;
    const TClipboardTextBridge* b = gTextBridge.load();
    // Only CF_TEXT is mirrored; the stored block keeps its CR LF form while the desktop gets the
    // LF form.
    if (Format == CF_TEXT && b && b->SetText) b->SetText(desktopForm(Data));
}

void TClipboard::Assign(TPersistent* Source) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    TGraphic* graphic = dynamic_cast<TGraphic*>(Source);
    // A picture hands over its graphic; anything that yields no graphic, null included, throws
    // EConvertError.
    if (auto* p = dynamic_cast<TPicture*>(Source)) graphic = p->Graphic();
    if (!graphic) throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a %s",
                                                       Source ? Source->ClassName().c_str() : "nil", "TClipboard"));
    // All current contents are cleared before the graphic stores its format; a palette, when it
    // gives one, is stored as CF_PALETTE.
    ClearLocked();
    uint16_t fmt = 0;
    THandle data = nullptr;
    gdi::HPALETTE pal = nullptr;
    graphic->SaveToClipboardFormat(fmt, data, pal);
    if (data) SetAsHandle(fmt, data);
    if (pal) SetAsHandle(CF_PALETTE, static_cast<gdi::GdiObject*>(pal));
}

void TClipboard::AssignTo(TPersistent* Dest) {
    auto* graphic = dynamic_cast<TGraphic*>(Dest);
    if (!graphic) return TPersistent::AssignTo(Dest);
    // The lock is held across both reads so the bitmap and palette come from one state; the catch
    // releases it before rethrowing, and Changed runs after it is released.
    Open();
    try {
        graphic->LoadFromClipboardFormat(CF_BITMAP, GetAsHandle(CF_BITMAP),
                                         static_cast<gdi::HPALETTE>(static_cast<gdi::GdiObject*>(GetAsHandle(CF_PALETTE))));
    } catch (...) {
        Close();
        throw;
    }
    Close();
    graphic->Changed(graphic);
}

TClipboard& Clipboard() {
    // Created on first use and never deleted, so it stays usable during static destruction.
    static auto* c = new TClipboard;
    return *c;
}

}  // namespace vcl
