// The process's clipboard: GDI handles (bitmaps, palettes) and memory blocks of registered
// formats, owned by the clipboard once placed there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"

namespace vcl {

constexpr uint16_t CF_TEXT = 1;

// The desktop's clipboard for text, while windows are shown on a display: text placed on
// the clipboard (CF_TEXT) goes there as well, and text found there is what CF_TEXT answers.
struct TClipboardTextBridge {
    std::function<void(const std::string&)> SetText;
    std::function<bool(std::string&)> GetText;
};
// Installs the bridge (nullptr: the process's own clipboard only); the caller keeps it alive.
void SetClipboardTextBridge(const TClipboardTextBridge* bridge);

class TClipboard : public TPersistent {
public:
    ~TClipboard() override;
    std::string ClassName() const override { return "TClipboard"; }
    void Open();
    void Close();
    void Clear();
    bool HasFormat(uint16_t Format);
    // GDI handles (CF_BITMAP, CF_PALETTE): the clipboard owns what is set and lends what is got.
    THandle GetAsHandle(uint16_t Format);
    void SetAsHandle(uint16_t Format, THandle Value);
    bool GetAsBytes(uint16_t Format, std::vector<uint8_t>& Data);
    void SetAsBytes(uint16_t Format, const std::vector<uint8_t>& Data);
    // Places a graphic (or a picture's graphic) on the clipboard through its clipboard format.
    void Assign(TPersistent* Source) override;

protected:
    // Hands the clipboard's bitmap (and palette) to a graphic, which takes it through its
    // clipboard format: what pasting into a graphic is.
    void AssignTo(TPersistent* Dest) override;

private:
    void ClearLocked();
    std::recursive_mutex FLock;
    std::map<uint16_t, THandle> FHandles;
    std::map<uint16_t, std::vector<uint8_t>> FBlocks;
};

TClipboard& Clipboard();

}  // namespace vcl
