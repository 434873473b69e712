/*
 * Highlights HP48 source one line at a time, switching between RPL and embedded assembler as
 * keywords pass, and carrying an open parenthesised RPL comment to the next line through the
 * range. SetLine loads a line and scans its first token. Each NextToken call then consumes one
 * token, chooses its kind and paints it with the attribute at that kind's index. The two keyword
 * lists and the eight attributes are owned here; Assign copies them from another instance and the
 * registry methods load and store them.
 */
#include "syntax/hp48.h"

#include "syntax/color_schemes.h"

#include <typeinfo>

namespace syntax {

using enum THP48TokenKind;
using enum TRangeState;

TcbHPSyn::TcbHPSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    // The names follow the token kind order, because NextToken paints with
    // FAttribs[int(FTokenID)]; reordering either list mixes up the colours.
    const char* names[AttributeCount] = {"asm key", "asm", "asm comment", "rpl key", "rpl", "rpl comment", "null", "space"};
    for (int i = 0; i < AttributeCount; ++i) {
        FAttribs[i] = new TteHighLightAttributes(names[i]);
        // Any change to an attribute is reported through AttributeChanged.
        FAttribs[i]->OnChange = [this](TteHighLightAttributes* a) { AttributeChanged(a); };
    }
    for (const char* w : {"!RPL", "ENDCODE", "{", "}", "GOTO", "GOSUB", "GOSBVL", "GOVLNG", "GOLONG", "SKIP", "SKIPYES",
                          "->", "SKUB", "SKUBL", "SKC", "SKNC", "SKELSE", "SKEC", "SKENC", "SKLSE", "GOTOL", "GOSUBL",
                          "RTN", "RTNC", "RTNNC", "RTNSC", "RTNCC", "RTNSXM", "RTI"})
        FAsmKeys.Add(w);
    for (const char* w : {"UP", "EXIT", "UPC", "EXITC", "UPNC", "EXITNC"}) {
        FAsmKeys.Add(w);
        // Each word also gets the digits 1 to 8 appended, so UP yields UP and UP1 through UP8.
        for (char d = '1'; d <= '8'; ++d) FAsmKeys.Add(std::string(w) + d);
    }
    for (const char* w : {"CODE", "ASSEMBLE", "IT", "ITE", "case", "::", ";", "?SEMI", "'", "#=case", "{", "}"})
        FRplKeys.Add(w);
    // Scanning starts in RPL until an editor sets another range.
    FRange = rsRpl;
    FDefaultFilter = "HP48 files (*.s,*.sou,*.a,*.hp)|*.S;*.SOU;*.A;*.HP";
}

TcbHPSyn::~TcbHPSyn() {
    for (auto* a : FAttribs) delete a;
}

// Anything that is not a TcbHPSyn, null included, raises EConvertError naming its dynamic type or
// nil. Attribute names stay as they are, and the lists pass through the setters, so
// ScanRulesChanged fires once for each.
void TcbHPSyn::Assign(const rtl::TObject* Source) {
    auto* src = dynamic_cast<const TcbHPSyn*>(Source);
    if (!src) {
        const char* from = Source ? typeid(*Source).name() : "nil";
        throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a TcbHPSyn", from));
    }
    for (int i = 0; i < AttributeCount; ++i) {
        FAttribs[i]->SetBackground(src->FAttribs[i]->Background());
        FAttribs[i]->SetForeground(src->FAttribs[i]->Foreground());
        FAttribs[i]->SetStyle(src->FAttribs[i]->Style());
    }
    SetAsmKeyWordText(src->FAsmKeys.Text());
    SetRplKeyWordText(src->FRplKeys.Text());
}

TteHighLightAttributes* TcbHPSyn::GetAttribute(int Index) {
    // Indexes outside 0..7 give null.
    return Index >= 0 && Index < AttributeCount ? FAttribs[Index] : nullptr;
}

void TcbHPSyn::SetAsmKeyWordText(std::string_view Text) {
    FAsmKeys.SetText(Text);
    ScanRulesChanged();
}

void TcbHPSyn::SetRplKeyWordText(std::string_view Text) {
    FRplKeys.SetText(Text);
    ScanRulesChanged();
}

// FRange is left as it is, so a comment or assembler section still open at the end of the previous
// line continues. The first token is scanned at once, so its kind and position are ready before
// the first NextToken.
void TcbHPSyn::SetLine(std::string_view Text, int LineNumber) {
    AssignLine(Text);
    FEol = false;
    FLineNumber = LineNumber;
    NextToken();
}

// True when the character at Pos has a blank, a control character or the line start before it, and
// a blank, a control character or the terminating zero after it; in "( x" the parenthesis stands
// alone, in "(x" it does not.
bool TcbHPSyn::StandsAlone(int Pos) const {
    return (Pos == 0 || (unsigned char)FLine[Pos - 1] <= 32) && (unsigned char)FLine[Pos + 1] <= 32;
}

// A zero leaves the range as rsComRpl, so the comment continues on the next line; a CR or LF is
// consumed and ends the token as a space token. Example on a continuation line "a) b )": the first
// parenthesis follows 'a', so only the last one, with blanks around it, closes.
void TcbHPSyn::CommentScan(bool Opening) {
    for (;;) {
        const char c = FLine[FRun];
        if (c == 0) {
            FTokenID = tkRplComment;
            return;
        }
        ++FRun;
        if (c == 10 || c == 13) {
            FTokenID = tkSpace;
            return;
        }
        if (c == ')' && (Opening || StandsAlone(FRun - 1))) {
            FRange = rsRpl;
            FTokenID = tkRplComment;
            return;
        }
    }
}

void TcbHPSyn::NextToken() {
    FTokenPos = FRun;
    const unsigned char c = (unsigned char)FLine[FRun];
    // The order of tests matters: the zero check comes first, so an open comment at line end
    // yields tkNull. The comment range is checked before any other rule, so blanks, % and words
    // inside a comment are all comment text.
    if (c == 0) {
        FTokenID = tkNull;
        FEol = true;
    } else if (FRange == rsComRpl) {
        CommentScan(false);
    } else if (c == 10 || c == 13) {
        FTokenID = tkSpace;
        ++FRun;
    } else if (c <= 32) {
        while ((unsigned char)FLine[FRun] >= 1 && (unsigned char)FLine[FRun] <= 32 && FLine[FRun] != 10 &&
               FLine[FRun] != 13)
            ++FRun;
        // Blanks take the text kind of the current range.
        FTokenID = FRange == rsAsm ? tkAsmText : tkRplText;
    } else if (c == '%' && FRange == rsAsm) {
        FTokenID = tkAsmComment;
        SkipToLineEnd();
    } else if (c == '(' && FRange == rsRpl && StandsAlone(FRun)) {
        // Only a standing-alone '(' in RPL opens a comment, so (x is a plain word.
        FRange = rsComRpl;
        ++FRun;
        CommentScan(true);
    } else {
        while ((unsigned char)FLine[FRun] > 32) ++FRun;
        // Everything else is a word that runs up to the next blank or control character.
        std::string_view word(FLine + FTokenPos, size_t(FRun - FTokenPos));
        if (FRange == rsAsm) {
            if (FAsmKeys.Find(word)) {
                FTokenID = tkAsmKey;
                // The range switches only when the word is found in the list, so removing !RPL or
                // ENDCODE from the assembler keywords stops that word from ending the section. The
                // switching word itself keeps the keyword colour.
                if (word == "!RPL" || word == "ENDCODE") FRange = rsRpl;
            } else {
                FTokenID = tkAsmText;
            }
        } else if (FRplKeys.Find(word)) {
            FTokenID = tkRplKey;
            if (word == "CODE" || word == "ASSEMBLE") {
                // CODE and ASSEMBLE are looked up in the RPL list but painted as assembler keys,
                // and the words after them scan as assembler.
                FTokenID = tkAsmKey;
                FRange = rsAsm;
            }
        } else {
            FTokenID = tkRplText;
        }
    }
    // Indexing by the kind relies on the attribute order set in the constructor.
    PaintAttribute(FAttribs[int(FTokenID)]);
}

// A failed read returns false before the base settings are loaded; a value that is absent leaves
// its list unchanged.
bool TcbHPSyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    std::vector<std::optional<std::string>> values;
    if (!ReadRegistryStrings(RootKey, KeyPath, {"AsmKeyWordList", "RplKeyWordList"}, values)) return false;
    if (values[0]) SetAsmKeyWordText(*values[0]);
    if (values[1]) SetRplKeyWordText(*values[1]);
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

// Base settings are saved only after both lists were written.
bool TcbHPSyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    if (!WriteRegistryStrings(RootKey, KeyPath,
                              {{"AsmKeyWordList", FAsmKeys.Text()}, {"RplKeyWordList", FRplKeys.Text()}}))
        return false;
    return TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
