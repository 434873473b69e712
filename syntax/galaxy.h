// The highlighter for order and report files of the play-by-mail game Galaxy: command words
// from an editable list, comments, message blocks and symbols.
#pragma once

#include "syntax/scanner.h"
#include "syntax/keywords.h"

namespace syntax {

// An editable keyword list: upper-case words, sorted and without duplicates in the class
// library's case-insensitive order, with a hashed index that matches words by the same rule.
// Shared with the Tcl/Tk highlighter.
class TUpperKeyWords {
public:
    static constexpr size_t Slots = 512;
    // Feed every character of a word through this, starting from 0; letters hash alike in
    // either case.
    static constexpr size_t Hash(size_t h, unsigned char c) { return h * 33 + ((c >= 'a' && c <= 'z') ? c - 32 : c); }

    TUpperKeyWords();
    const rtl::TStringList& List() const { return FList; }
    // Takes these words in upper case.
    void Replace(const std::vector<std::string>& Words);
    // Turns Value's lines to upper case in Value itself, then takes them.
    void Assign(rtl::TStringList& Value);
    // Takes the lines of a stored text (CR LF separated), in upper case.
    void SetText(std::string_view Text);
    // The string value "KeyWords" of a key: Load takes it when present (a value of another type
    // is ignored; Loaded tells whether it was taken) and answers false when the key cannot be
    // opened; Save writes the list, creating the key, and answers false when it cannot.
    bool Load(win::HKEY RootKey, const std::string& KeyPath, bool& Loaded);
    bool Save(win::HKEY RootKey, const std::string& KeyPath) const;
    // Whether Word, whose hash is H, is in the list.
    bool Contains(size_t H, std::string_view Word) const {
        return FIndex.Find(H % Slots, Word, LetterCaseEqual) != nullptr;
    }

private:
    rtl::TStringList FList;
    THashedKeywords<bool> FIndex;
};

enum class TGalaxyTokenKind : uint8_t { tkComment, tkIdentifier, tkKey, tkNull, tkSpace, tkMessage, tkSymbol };

enum class TGalaxyRangeState : uint8_t { rsNormal, rsMessage };

class TmkGalaxySyn : public TTableHighLighter<TmkGalaxySyn, TGalaxyTokenKind, TGalaxyRangeState> {
public:
    explicit TmkGalaxySyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Galaxy"; }
    THighlighterCapabilities GetCapabilities() override { return {capRegistryStorage, capTokenExport}; }
    void ExportNext() override;
    void NextToken() override;
    void SetExportLine(std::string_view Text) override;
    void ResetRange() override { FRange = TGalaxyRangeState::rsNormal; }
    // Loads the "KeyWords" value, then the attributes.
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    // The command words, upper case, sorted, without duplicates.
    const rtl::TStringList& KeyWords() const { return FKeyWords.List(); }
    // Turns Value's lines to upper case (in Value itself), takes a copy and rescans the editors.
    void SetKeyWords(rtl::TStringList& Value);

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TGalaxyTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TGalaxyTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TGalaxyTokenKind::tkKey); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TGalaxyTokenKind::tkSpace); }
    TteHighLightAttributes* MessageAttri() const { return KindAttri(TGalaxyTokenKind::tkMessage); }

private:
    void MakeMethodTables();
    void Scan();
    void MessageContinue();
    void CommentProc();
    void AtProc();
    void WordProc();

    TUpperKeyWords FKeyWords;
};

}  // namespace syntax
