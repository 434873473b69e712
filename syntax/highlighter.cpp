/*
 * Implements the highlighter framework. An attribute's setters call OnChange only when a value
 * really changes. TteEditorList passes repaints and rescans on to every attached editor.
 * TteCustomHighLighter owns its attributes in a list sorted by name, keeps a private
 * NUL-terminated copy of the line being scanned, and gives defaults for the optional features: no
 * user schemes, and export that throws EAbstractError. SetLine copies the line and scans its first
 * token, and each later NextToken continues from FRun.
 */
#include "syntax/highlighter.h"

#include <cstring>
#include <typeinfo>

namespace syntax {

// Index 0 is black and index 15 is white, in the order the array lists them.
const TColor IdePalette[16] = {
    editor::clBlack, editor::clMaroon, editor::clGreen, editor::clOlive,
    editor::clNavy,  editor::clPurple, editor::clTeal,  editor::clGray,
    editor::clSilver, editor::clRed,   editor::clLime,  editor::clYellow,
    editor::clBlue,  editor::clFuchsia, editor::clAqua, editor::clWhite,
};

// ---- TteHighLightAttributes ----------------------------------------------------

void TteHighLightAttributes::SetBackground(TColor Value) {
    // Setting an equal value sends no notification, so no editor repaints for it.
    if (FBackground != Value) {
        FBackground = Value;
        Changed();
    }
}

void TteHighLightAttributes::SetForeground(TColor Value) {
    if (FForeground != Value) {
        FForeground = Value;
        Changed();
    }
}

void TteHighLightAttributes::SetStyle(TFontStyles Value) {
    if (!(FStyle == Value)) {
        FStyle = Value;
        Changed();
    }
}

// Only bits 0 to 3 count: 5 (1|4) gives bold plus underline. The first call clears every style,
// and each later step may send its own notification.
void TteHighLightAttributes::SetIntegerStyle(int Value) {
    // One change per style, as forms stream it.
    SetStyle((Value & 1) ? TFontStyles{fsBold} : TFontStyles{});
    if (Value & 2) SetStyle(TFontStyles(FStyle).Include(fsItalic));
    if (Value & 4) SetStyle(TFontStyles(FStyle).Include(fsUnderline));
    if (Value & 8) SetStyle(TFontStyles(FStyle).Include(fsStrikeOut));
}

void TteHighLightAttributes::Assign(const rtl::TObject* Source) {
    // The name is copied too, and no OnChange is sent.
    if (auto* src = dynamic_cast<const TteHighLightAttributes*>(Source)) {
        FBackground = src->FBackground;
        FForeground = src->FForeground;
        FStyle = src->FStyle;
        FName = src->FName;
        return;
    }
    // A null source is reported as "nil".
    const char* from = Source ? typeid(*Source).name() : "nil";
    throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a TteHighLightAttributes", from));
}

// ---- TteEditorList ---------------------------------------------------------------

void TteEditorList::AddEditor(editor::THighlighterClient* Editor) {
    // A null editor or one already in the list is ignored, so each editor is listed once.
    if (Editor && IndexOf(Editor) < 0) Add(Editor);
}

void TteEditorList::RemoveEditor(editor::THighlighterClient* Editor) {
    Remove(Editor);
}

void TteEditorList::InvalidateEditors() {
    for (int i = 0; i < Count(); ++i) Items(i)->Invalidate();
}

void TteEditorList::RescanEditors() {
    for (int i = 0; i < Count(); ++i) Items(i)->RescanAll();
}

// ---- TteCustomHighLighter ---------------------------------------------------------

TteCustomHighLighter::TteCustomHighLighter(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
    FAttributes.SetSorted(true);
    FAttributes.Duplicates = rtl::TDuplicates::dupIgnore;
}

TteCustomHighLighter::~TteCustomHighLighter() {
    // Editors drop their reference first, so none paints with a dying highlighter.
    while (FEditors.Count() > 0) {
        // Each entry is removed before its editor is told, so a call back into RemoveEditor finds
        // nothing and the loop still ends.
        auto* e = FEditors[FEditors.Count() - 1];
        FEditors.Delete(FEditors.Count() - 1);
        e->HighlighterFreed(this);
    }
    // The attributes are owned through the list's objects and deleted here.
    for (int i = FAttributes.Count() - 1; i >= 0; --i) delete FAttributes.Objects(i);
    FAttributes.Clear();
}

TIdentChars TteCustomHighLighter::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 33; c <= 255; ++c) s.set(size_t(c));
    return s;
}

int TteCustomHighLighter::GetAttributeCount() {
    return FAttributes.Count();
}

TteHighLightAttributes* TteCustomHighLighter::GetAttribute(int Index) {
    // An index out of range gives null and not an error.
    if (Index < 0 || Index >= FAttributes.Count()) return nullptr;
    return static_cast<TteHighLightAttributes*>(FAttributes.Objects(Index));
}

THighlighterCapabilities TteCustomHighLighter::GetCapabilities() {
    return {capRegistryStorage};
}

std::string TteCustomHighLighter::GetDefaultFilter() {
    return FDefaultFilter;
}

void TteCustomHighLighter::SetDefaultFilter(const std::string& Value) {
    if (FDefaultFilter != Value) FDefaultFilter = Value;
}

void TteCustomHighLighter::ExportNext() {
    throw EAbstractError("Abstract Error");
}

void TteCustomHighLighter::SetExportLine(std::string_view) {
    throw EAbstractError("Abstract Error");
}

std::string TteCustomHighLighter::GetToken() {
    return std::string(GetTokenView());
}

int TteCustomHighLighter::GetTokenStart() {
    return FTokenPos;
}

void TteCustomHighLighter::SetCanvas(TTokenCanvas* ACanvas) {
    FCanvas = ACanvas;
}

void TteCustomHighLighter::SetLine(std::string_view Text, int LineNumber) {
    AssignLine(Text);
    FLineNumber = LineNumber;
    NextToken();
}

void TteCustomHighLighter::AssignLine(std::string_view Text) {
    // An exact-size copy: scanning past the terminating zero is caught at once under ASan.
    size_t n = Text.size();
    // An embedded NUL ends the copy: "ab\0cd" is scanned as "ab", so n is 2.
    if (const void* z = std::memchr(Text.data(), 0, n)) n = size_t(static_cast<const char*>(z) - Text.data());
    FLineBuf.reset(new char[n + 1]);
    std::memcpy(FLineBuf.get(), Text.data(), n);
    FLineBuf[n] = 0;
    FLine = FLineBuf.get();
    FTokenPos = 0;
    FRun = 0;
}

bool TteCustomHighLighter::LoadUserScheme(int) {
    return false;
}

void TteCustomHighLighter::ListUserSchemes(rtl::TStringList& List) {
    List.Clear();
}

bool TteCustomHighLighter::AddAttribute(TteHighLightAttributes* Attribute) {
    int index;
    // A second attribute with a name already present is refused, and the caller keeps ownership of
    // it.
    if (!Attribute || FAttributes.Find(Attribute->Name(), index)) return false;
    FAttributes.AddObject(Attribute->Name(), Attribute);
    return true;
}

void TteCustomHighLighter::AttributeChanged(TteHighLightAttributes*) {
    FEditors.InvalidateEditors();
}

void TteCustomHighLighter::SetAttributesOnChange(const TAttributeChangeEvent& Handler) {
    for (int i = FAttributes.Count() - 1; i >= 0; --i)
        static_cast<TteHighLightAttributes*>(FAttributes.Objects(i))->OnChange = Handler;
}

void TteCustomHighLighter::ScanRulesChanged() {
    // Rescanning comes before the repaint, so the editors paint with their rebuilt ranges.
    FEditors.RescanEditors();
    FEditors.InvalidateEditors();
}

void TteCustomHighLighter::ExportToken(TteHighLightAttributes* Attri, bool First, bool Second) {
    // Without a formatter, the token is dropped.
    if (ExportFormatter) ExportFormatter->FormatToken(GetToken(), Attri, First, Second);
}

// An empty list gives an empty string; the words "A" and "B" give "A\r\nB\r\n".
std::string WordListText(const rtl::TStringList& List) {
    std::string s;
    for (int i = 0; i < List.Count(); ++i) {
        s += List[i];
        s += "\r\n";
    }
    return s;
}

}  // namespace syntax
