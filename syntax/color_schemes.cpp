// Registry storage of attributes and the import of development-environment colours.
#include "syntax/color_schemes.h"

namespace syntax {

namespace {

// A value of another type counts as missing, so one damaged value does not end the load.
bool ReadIntegerValue(win::TRegistry& reg, const char* name, int32_t& out) {
    // On a false answer out is left untouched, so the caller's attribute keeps the value it had.
    if (!reg.ValueExists(name) || reg.GetDataType(name) != win::TRegDataType::rdInteger) return false;
    out = reg.ReadInteger(name);
    return true;
}

// Joins registry key names with backslashes.
std::string KeyJoin(std::initializer_list<std::string_view> parts) {
    // A separator goes in only when the text so far is non-empty and does not already end in one.
    // {"A", "B"} gives A\B, while {"\", "X\Y"} gives \X\Y.
    std::string r;
    for (auto p : parts) {
        if (!r.empty() && r.back() != '\\') r += '\\';
        r.append(p);
    }
    return r;
}

bool IsStringType(win::TRegDataType t) {
    // Expandable strings are read as strings too.
    return t == win::TRegDataType::rdString || t == win::TRegDataType::rdExpandString;
}

// Only indexes 0 to 15 reach IdePalette. Anything else throws, and ImportIdeColors turns the throw
// into a false answer.
TColor PaletteColor(std::string_view indexText) {
    int i = rtl::StrToInt(indexText);
    if (i < 0 || i > 15)
        throw rtl::EConvertError(rtl::Format("Palette index %d out of range", i));
    return IdePalette[i];
}

TColor PaletteColor(int i) {
    if (i < 0 || i > 15)
        throw rtl::EConvertError(rtl::Format("Palette index %d out of range", i));
    return IdePalette[i];
}

bool SettingTrue(const std::string& s) {
    // Only text equal to FALSE by rtl::SameText, or exactly "0", counts as false; "1", "True" and
    // other text count as true.
    return !(rtl::SameText(s, "FALSE") || s == "0");
}

}  // namespace

// Reads every value first and changes the attribute only at the end, so a failure on the way
// leaves it as it was. Any exception thrown inside, such as an out-of-range palette index, becomes
// false.
bool TteHighLightAttributes::ImportIdeColors(win::HKEY RootKey, const std::string& KeyPath, bool OldFormat,
                                             const std::string& ElementName) {
    try {
        win::TRegistry reg;
        reg.SetRootKey(RootKey);
        TColor bg, fg;
        bool bold, italic, underline;
        if (OldFormat) {
            // The old format keeps an element in one comma-separated string of seven fields.
            // field[2] holds the style letters, field[3] and field[4] the default-colour flags,
            // and field[5] and field[6] the palette indexes. For "a,b,BU,0,1,12,3" the result is
            // bold and underlined, palette colour 12 on clWindow.
            if (!reg.OpenKeyReadOnly(KeyPath) || !reg.ValueExists(ElementName)) return false;
            std::string rest = reg.ReadString(ElementName);
            std::string field[7];
            for (auto& f : field) {
                // The last field takes all that is left, commas included, and fields with no text
                // to take stay empty.
                auto comma = &f == &field[6] ? std::string::npos : rest.find(',');
                if (comma == std::string::npos) {
                    f = rest;
                    rest.clear();
                } else {
                    f = rest.substr(0, comma);
                    rest.erase(0, comma + 1);
                }
            }
            // Both colours are worked out before either is set.
            bg = field[4] == "1" ? clWindow : PaletteColor(field[6]);
            fg = field[3] == "1" ? clWindowText : PaletteColor(field[5]);
            bold = field[2].find('B') != std::string::npos;
            italic = field[2].find('I') != std::string::npos;
            underline = field[2].find('U') != std::string::npos;
        } else {
            // The newer format keeps each element in its own subkey with named values. Any missing
            // value ends the import before anything is set.
            if (!reg.OpenKeyReadOnly(KeyJoin({KeyPath, ElementName}))) return false;
            if (!reg.ValueExists("Foreground Color")) return false;
            int fgIndex = reg.ReadInteger("Foreground Color");
            if (!reg.ValueExists("Background Color")) return false;
            int bgIndex = reg.ReadInteger("Background Color");
            for (const char* name : {"Bold", "Italic", "Underline", "Default Foreground", "Default Background"})
                if (!reg.ValueExists(name)) return false;
            bold = SettingTrue(reg.ReadString("Bold"));
            italic = SettingTrue(reg.ReadString("Italic"));
            underline = SettingTrue(reg.ReadString("Underline"));
            bool defFg = SettingTrue(reg.ReadString("Default Foreground"));
            bool defBg = SettingTrue(reg.ReadString("Default Background"));
            bg = defBg ? clWindow : PaletteColor(bgIndex);
            fg = defFg ? clWindowText : PaletteColor(fgIndex);
        }
        SetBackground(bg);
        SetForeground(fg);
        // The style is cleared and the flags are added one at a time, so no style from before the
        // import survives.
        SetStyle({});
        if (bold) SetStyle(TFontStyles(FStyle).Include(fsBold));
        if (italic) SetStyle(TFontStyles(FStyle).Include(fsItalic));
        if (underline) SetStyle(TFontStyles(FStyle).Include(fsUnderline));
        return true;
    } catch (...) {
        return false;
    }
}

// Each attribute lives in a subkey named after it, under KeyPath. Values that are missing or not
// integers are skipped, and the attribute keeps its setting. A missing subkey stops the loop with
// false after the earlier attributes have already been loaded.
bool TteCustomHighLighter::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    win::TRegistry reg;
    reg.SetRootKey(RootKey);
    if (!reg.OpenKeyReadOnly(KeyPath)) return false;
    bool result = true;
    for (int i = 0; i < GetAttributeCount() && result; ++i) {
        TteHighLightAttributes* attr = GetAttribute(i);
        // The current path, with a leading backslash, is reopened after each attribute so the next
        // subkey is looked for under KeyPath again rather than under the last attribute's subkey.
        std::string saved = KeyJoin({"\\", reg.CurrentPath()});
        if (!reg.OpenKeyReadOnly(attr->Name())) {
            result = false;
            break;
        }
        int32_t v;
        if (ReadIntegerValue(reg, "Background", v)) attr->SetBackground(v);
        if (ReadIntegerValue(reg, "Foreground", v)) attr->SetForeground(v);
        if (ReadIntegerValue(reg, "Style", v)) attr->SetIntegerStyle(v);
        reg.OpenKeyReadOnly(saved);
    }
    return result;
}

// Writes the same three values per attribute subkey that LoadFromRegistry reads, creating keys as
// needed.
bool TteCustomHighLighter::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    win::TRegistry reg;
    reg.SetRootKey(RootKey);
    if (!reg.OpenKey(KeyPath, true)) return false;
    bool result = true;
    for (int i = 0; i < GetAttributeCount() && result; ++i) {
        TteHighLightAttributes* attr = GetAttribute(i);
        std::string saved = KeyJoin({"\\", reg.CurrentPath()});
        if (!reg.OpenKey(attr->Name(), true)) {
            result = false;
            break;
        }
        reg.WriteInteger("Background", attr->Background());
        reg.WriteInteger("Foreground", attr->Foreground());
        reg.WriteInteger("Style", attr->IntegerStyle());
        reg.OpenKey(saved, false);
    }
    return result;
}

void ListIdeVersions(const std::string& ProductKey, rtl::TStringList& List) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(ProductKey)) {
        reg.GetKeyNames(List);
        reg.CloseKey();
    }
}

bool LoadIdeScheme(TteCustomHighLighter& H, const std::string& ProductKey, int Index,
                   const std::function<bool(const std::string&)>& OldFormat,
                   const std::vector<std::pair<TteHighLightAttributes*, std::string>>& Elements) {
    rtl::TStringList versions;
    ListIdeVersions(ProductKey, versions);
    // Index selects among the subkey names of ProductKey in the order GetKeyNames lists them.
    if (Index < 0 || Index >= versions.Count()) return false;
    const std::string version = versions[Index];
    const bool oldFormat = OldFormat(version);
    const std::string key = oldFormat ? KeyJoin({ProductKey, version, "Highlight"})
                                      : KeyJoin({ProductKey, version, "Editor", "Highlight"});
    // Copies of every attribute are taken before any import, so a failure on a later element can
    // restore the earlier ones too.
    std::vector<std::unique_ptr<TteHighLightAttributes>> saved;
    for (auto& [attr, element] : Elements) {
        saved.push_back(std::make_unique<TteHighLightAttributes>(attr->Name()));
        saved.back()->Assign(attr);
    }
    for (auto& [attr, element] : Elements) {
        // In the old format blanks become underscores: "Reserved word" is looked up as
        // "Reserved_word".
        std::string name = oldFormat ? rtl::StringReplaceAll(element, " ", "_") : element;
        if (!attr->ImportIdeColors(win::HKEY_CURRENT_USER, key, oldFormat, name)) {
            // saved[i] belongs to Elements[i], since both were filled in the same order.
            for (size_t i = 0; i < Elements.size(); ++i) Elements[i].first->Assign(saved[i].get());
            // Assign does not notify, so the rolled-back colours must be repainted here.
            H.AttributeChanged(nullptr);
            return false;
        }
    }
    return true;
}

bool ReadRegistryStrings(win::HKEY RootKey, const std::string& KeyPath, const std::vector<std::string>& Names,
                         std::vector<std::optional<std::string>>& Values) {
    // Values is sized to Names first, so even when the key cannot be opened it holds one empty
    // slot per name.
    Values.assign(Names.size(), std::nullopt);
    win::TRegistry reg;
    reg.SetRootKey(RootKey);
    if (!reg.OpenKeyReadOnly(KeyPath)) return false;
    for (size_t i = 0; i < Names.size(); ++i)
        if (reg.ValueExists(Names[i]) && IsStringType(reg.GetDataType(Names[i])))
            Values[i] = reg.ReadString(Names[i]);
    return true;
}

bool WriteRegistryStrings(win::HKEY RootKey, const std::string& KeyPath,
                          const std::vector<std::pair<std::string, std::string>>& Values) {
    win::TRegistry reg;
    reg.SetRootKey(RootKey);
    if (!reg.OpenKey(KeyPath, true)) return false;
    // The results of the writes are not checked; true only means that the key opened.
    for (auto& [name, value] : Values) reg.WriteString(name, value);
    return true;
}

}  // namespace syntax
