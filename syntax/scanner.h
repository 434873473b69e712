// What every table-driven highlighter shares: its token kinds' attributes made from one table,
// the 256-entry table of scanning routines, the scanner state (kind and range), and the
// routines that every language repeats (end of line, blanks, line breaks, words).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "syntax/highlighter.h"
#include "syntax/keywords.h"

namespace syntax {

// One row of a language's token table: a token kind, the name of the attribute it is drawn
// with (none: nothing is painted) and that attribute's defaults. Kinds that name the same
// attribute share it.
template <class Kind>
struct TTokenAttribute {
    Kind TokenKind;
    const char* Name;
    TFontStyles Style = {};
    TColor Foreground = clWindowText;
};

// Per-character word tables: the hash value each character adds, and the identifier characters.
struct TWordChars {
    uint8_t value[256] = {};
    bool ident[256] = {};

    // Letters A..Z count UpperFrom onwards, a..z LowerFrom onwards and the underscore
    // Underscore; letters, digits, the underscore and Extra are identifier characters.
    constexpr TWordChars(int UpperFrom, int LowerFrom, std::string_view Extra = {}, uint8_t Underscore = 0) {
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = uint8_t(c - 'A' + UpperFrom);
        for (int c = 'a'; c <= 'z'; ++c) value[c] = uint8_t(c - 'a' + LowerFrom);
        value[(unsigned char)'_'] = Underscore;
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        for (char c : Extra) ident[(unsigned char)c] = true;
    }
    size_t Hash(std::string_view Word) const {
        size_t h = 0;
        for (unsigned char c : Word) h += value[c];
        return h;
    }
    TIdentChars IdentChars() const {
        TIdentChars s;
        for (int c = 0; c < 256; ++c) s[size_t(c)] = ident[c];
        return s;
    }
};

// Keyword test of languages whose words match when every character counts the same in Chars
// (letters in either case, where both cases count alike).
template <const TWordChars& Chars>
bool SameValues(std::string_view Word, std::string_view Keyword) {
    for (size_t i = 0; i < Word.size(); ++i)
        if (Chars.value[(unsigned char)Word[i]] != Chars.value[(unsigned char)Keyword[i]]) return false;
    return true;
}

// A keyword table of Slots positions, each word under its hash.
template <class Kind>
THashedKeywords<Kind> MakeKeywords(size_t Slots, const TWordChars& Chars, std::initializer_list<const char*> Words,
                                   Kind TokenKind) {
    THashedKeywords<Kind> t(Slots);
    for (const char* w : Words) t.Add(Chars.Hash(w), w, TokenKind);
    return t;
}

// Derived is the language's highlighter, Kind its one-byte token kinds (tkNull among them),
// Range its range. Derived names the base a friend when it replaces a shared routine.
template <class Derived, class Kind, class Range>
class TTableHighLighter : public TteCustomHighLighter {
    static_assert(sizeof(Kind) == 1);

public:
    using TTokenTable = std::span<const TTokenAttribute<Kind>>;

    // The language's identifier characters when it gave them, else the framework's.
    TIdentChars GetIdentifierChars() override {
        return FIdentChars ? FIdentChars->IdentChars() : TteCustomHighLighter::GetIdentifierChars();
    }
    bool IsEndOfLine() override { return FTokenID == Kind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void SetRange(uint8_t Value) override { FRange = Range(Value); }

    // The attribute a token kind is drawn with, or none.
    TteHighLightAttributes* KindAttri(Kind K) const { return FKindAttri[size_t(K)]; }

protected:
    using TProc = void (*)(Derived&);

    // Creates the attributes of Table and points their changes at the editors; kinds that the
    // table does not list paint nothing.
    TTableHighLighter(rtl::TComponent* AOwner, TTokenTable Table, Range Initial,
                      const TWordChars* IdentChars = nullptr)
        : TteCustomHighLighter(AOwner), FRange(Initial), FIdentChars(IdentChars) {
        for (const auto& row : Table) {
            if (!row.Name) continue;
            TteHighLightAttributes* a = nullptr;
            for (const auto& other : Table)
                if (&other != &row && other.Name && std::string_view(other.Name) == row.Name &&
                    FKindAttri[size_t(other.TokenKind)])
                    a = FKindAttri[size_t(other.TokenKind)];
            if (!a) {
                a = CreateAttribute(row.Name, row.Style);
                if (row.Foreground != clWindowText) a->SetForeground(row.Foreground);
            }
            FKindAttri[size_t(row.TokenKind)] = a;
        }
        SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    }

    // A member routine as an entry of the method table.
    template <auto Routine>
    static void Call(Derived& Self) {
        (Self.*Routine)();
    }
    // Fills the method table: the end of the line, blanks and line breaks go to the language's
    // NullProc, SpaceProc and LineBreakProc, every other character to Other.
    void InitMethodTable(TProc Other) {
        for (int c = 0; c < 256; ++c) {
            TProc p = Other;
            if (c == 0) p = &Call<&Derived::NullProc>;
            else if (IsBlank((unsigned char)c)) p = &Call<&Derived::SpaceProc>;
            else if (c == 10 || c == 13) p = &Call<&Derived::LineBreakProc>;
            FProcTable[c] = p;
        }
    }
    void SetProcs(std::string_view Chars, TProc P) {
        for (unsigned char c : Chars) FProcTable[c] = P;
    }
    void SetProcs(char From, char To, TProc P) {
        for (int c = (unsigned char)From; c <= (unsigned char)To; ++c) FProcTable[c] = P;
    }
    void SetIdentProcs(const TWordChars& Chars, TProc P) {
        for (int c = 0; c < 256; ++c)
            if (Chars.ident[c] && !(c >= '0' && c <= '9')) FProcTable[c] = P;
    }
    // Scans the token at the current position by its first character.
    void Dispatch() { FProcTable[(unsigned char)FLine[FRun]](static_cast<Derived&>(*this)); }
    // A comment or string carried into the line stops at the end of the line and at a line
    // break, which scan as they do everywhere; true when one of them was scanned.
    bool ScanLineEnd() {
        const char c = FLine[FRun];
        if (c != 0 && c != 10 && c != 13) return false;
        Dispatch();
        return true;
    }
    // Puts the attribute of the token's kind on the canvas.
    void PaintToken(Kind K) {
        if (FCanvas) PaintAttribute(FKindAttri[size_t(K)]);
    }
    // The same, setting only what differs from the canvas's current colours and style.
    void PaintTokenChanges(Kind K) {
        const TteHighLightAttributes* a = FKindAttri[size_t(K)];
        if (!FCanvas || !a) return;
        if (FCanvas->BrushColor() != a->Background()) FCanvas->SetBrushColor(a->Background());
        if (FCanvas->FontColor() != a->Foreground()) FCanvas->SetFontColor(a->Foreground());
        if (!(FCanvas->FontStyle() == a->Style())) FCanvas->SetFontStyle(a->Style());
    }

    // The routines that most languages share.
    void NullProc() { FTokenID = Kind::tkNull; }
    void SpaceProc() {
        FTokenID = Kind::tkSpace;
        SkipBlanks();
    }
    void LineBreakProc() {
        FTokenID = Kind::tkSpace;
        SkipLineBreak();
    }
    void UnknownProc() { OneChar(Kind::tkUnknown); }
    void SymbolProc() { OneChar(Kind::tkSymbol); }
    void OneChar(Kind K) {
        FTokenID = K;
        ++FRun;
    }
    // A symbol of one character, or of two when the next one is among Seconds.
    void SymbolPair(std::string_view Seconds) {
        FTokenID = Kind::tkSymbol;
        const char next = FLine[++FRun];
        if (next && Seconds.find(next) != std::string_view::npos) ++FRun;
    }
    // The word of identifier characters from the current position, and its hash.
    std::string_view ScanWord(const TWordChars& Chars, size_t& Hash) {
        const int start = FRun;
        size_t h = 0;
        for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) h += Chars.value[c];
        Hash = h;
        return std::string_view(FLine + start, size_t(FRun - start));
    }
    // The word from the current position, a keyword's kind when Keywords holds it, else Otherwise.
    void KeywordOrIdent(const TWordChars& Chars, const THashedKeywords<Kind>& Keywords,
                        typename THashedKeywords<Kind>::Equal Eq, Kind Otherwise) {
        size_t hash;
        std::string_view word = ScanWord(Chars, hash);
        const auto* e = Keywords.Find(hash, word, Eq);
        FTokenID = e ? e->TokenKind : Otherwise;
    }

    TProc FProcTable[256];
    Kind FTokenID = Kind::tkNull;
    Range FRange;

private:
    const TWordChars* FIdentChars;
    TteHighLightAttributes* FKindAttri[256] = {};
};

}  // namespace syntax
