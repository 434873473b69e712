/*
 * Implements the Galaxy highlighter and the keyword list it looks words up in. TUpperKeyWords
 * keeps an upper-case sorted list and a hashed index, and Assign, SetText and the registry Load
 * all pass their words to Replace, which rebuilds both. The scanner picks a procedure by the
 * token's first character: ';' runs a comment to the line end, '@' in column 0 opens or closes a
 * message block whose state FRange carries across lines, word characters are looked up as
 * keywords, and anything else goes to SymbolProc. NextToken paints the token that Scan found, and
 * ExportNext exports it.
 */
#include "syntax/galaxy.h"

namespace syntax {

using enum TGalaxyTokenKind;
using enum TGalaxyRangeState;

namespace {

// Word characters: number sign, digits, letters, underscore.
constexpr TWordChars Chars(0, 0, "#");

// The built-in command words, one comma-separated string that the constructor splits into single
// words.
const char* const DefaultKeyWords =
    "#END,#GALAXY,A,ANONYMOUS,AUTOUNLOAD,B,BATTLEPROTOCOL,C,CAP,CARGO,COL,COMPRESS,D,DRIVE,E,EMP,F,FLEET,"
    "FLEETTABLES,G,GALAXYTV,GPLUS,GROUPFORECAST,H,I,J,L,M,MACHINEREPORT,MAT,N,NAMECASE,NO,O,OPTIONS,P,"
    "PLANETFORECAST,PRODTABLE,PRODUCE,Q,R,ROUTESFORECAST,S,SEND,SHIELDS,SHIPTYPEFORECAST,SORTGROUPS,T,TWOCOL,U,"
    "UNDERSCORES,V,W,WAR,WEAPONS,X,Y,Z";

constexpr TTokenAttribute<TGalaxyTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkSpace, "space"},
    {tkMessage, "message"},
    {tkSymbol, "symbol"},
};

}  // namespace

TUpperKeyWords::TUpperKeyWords() : FIndex(Slots) {
    FList.SetSorted(true);
    FList.Duplicates = rtl::TDuplicates::dupIgnore;
}

void TUpperKeyWords::Replace(const std::vector<std::string>& Words) {
    FList.Clear();
    for (auto& w : Words) FList.Add(rtl::AnsiUpperCase(w));
    // The index is rebuilt from nothing, so a word dropped from the list can no longer match; each
    // word goes in slot Hash mod Slots, the same slot WordProc computes.
    FIndex = THashedKeywords<bool>(Slots);
    for (int i = 0; i < FList.Count(); ++i) {
        size_t h = 0;
        // Worked example for "AB": h = 0*33+65 = 65, then 65*33+66 = 2211, and 2211 % 512 = 163 is
        // its slot.
        for (unsigned char c : FList[i]) h = Hash(h, c);
        FIndex.Add(h % Slots, FList[i], true);
    }
}

void TUpperKeyWords::Assign(rtl::TStringList& Value) {
    std::vector<std::string> words;
    for (int i = 0; i < Value.Count(); ++i) words.push_back(rtl::AnsiUpperCase(Value[i]));
    // A sorted list is refilled through Add so it sorts again after upper-casing; an unsorted one
    // keeps its order and is changed in place with Put.
    if (Value.Sorted()) {
        Value.Clear();
        for (auto& w : words) Value.Add(w);
    } else {
        for (int i = 0; i < Value.Count(); ++i) Value.Put(i, words[size_t(i)]);
    }
    Replace(words);
}

void TUpperKeyWords::SetText(std::string_view Text) {
    rtl::TStringList lines;
    lines.SetText(Text);
    std::vector<std::string> words;
    for (int i = 0; i < lines.Count(); ++i) words.push_back(lines[i]);
    Replace(words);
}

bool TUpperKeyWords::Load(win::HKEY RootKey, const std::string& KeyPath, bool& Loaded) {
    Loaded = false;
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(RootKey);
    // False only when the key cannot be opened; a missing or non-string value leaves the list as
    // it was and still answers true.
    if (!reg.OpenKeyReadOnly(KeyPath)) return false;
    const auto type = reg.ValueExists("KeyWords") ? reg.GetDataType("KeyWords") : win::TRegDataType::rdUnknown;
    // Stored words take the list's case rule too, so lower-case ones still match.
    if (type == win::TRegDataType::rdString || type == win::TRegDataType::rdExpandString) {
        SetText(reg.ReadString("KeyWords"));
        Loaded = true;
    }
    return true;
}

bool TUpperKeyWords::Save(win::HKEY RootKey, const std::string& KeyPath) const {
    win::TRegistry reg;
    reg.SetRootKey(RootKey);
    if (!reg.OpenKey(KeyPath, true)) return false;
    reg.WriteString("KeyWords", WordListText(FList));
    return true;
}

TmkGalaxySyn::TmkGalaxySyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsNormal) {
    std::vector<std::string> words;
    // substr(0, npos) takes the whole rest, so the last word, which has no comma after it, is
    // still taken.
    for (std::string_view rest = DefaultKeyWords; !rest.empty();) {
        size_t comma = rest.find(',');
        words.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    FKeyWords.Replace(words);
    MakeMethodTables();
    FDefaultFilter = "Galaxy files (*.gtv,*.galrep,*.txt)|*.gtv;*.galrep;*.txt";
}

void TmkGalaxySyn::MakeMethodTables() {
    InitMethodTable(&Call<&TmkGalaxySyn::SymbolProc>);
    SetProcs(";", &Call<&TmkGalaxySyn::CommentProc>);
    SetProcs("@", &Call<&TmkGalaxySyn::AtProc>);
    SetIdentProcs(Chars, &Call<&TmkGalaxySyn::WordProc>);
}

void TmkGalaxySyn::SetKeyWords(rtl::TStringList& Value) {
    FKeyWords.Assign(Value);
    ScanRulesChanged();
}

void TmkGalaxySyn::Scan() {
    FTokenPos = FRun;
    // An open message block is resumed before dispatch, so its lines never reach the per-character
    // procedures.
    if (FRange == rsMessage) MessageContinue();
    else Dispatch();
}

void TmkGalaxySyn::NextToken() {
    Scan();
    PaintToken(FTokenID);
}

void TmkGalaxySyn::SetExportLine(std::string_view Text) {
    AssignLine(Text);
    ExportNext();
}

void TmkGalaxySyn::ExportNext() {
    Scan();
    // The first flag marks comments, messages and symbols, and the second marks white space, as
    // the formatter expects.
    ExportToken(KindAttri(FTokenID), FTokenID == tkComment || FTokenID == tkMessage || FTokenID == tkSymbol,
                FTokenID == tkSpace);
}

void TmkGalaxySyn::MessageContinue() {
    if (ScanLineEnd()) return;
    FTokenID = tkMessage;
    // Within a block, an '@' in column 0 closes it: that '@' alone is the message token, and the
    // rest of the line scans as normal text; any other line is a message to its end.
    if (FRun == 0 && FLine[0] == '@') {
        ++FRun;
        FRange = rsNormal;
    } else {
        SkipToLineEnd();
    }
}

void TmkGalaxySyn::CommentProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
    FRange = rsNormal;
}

void TmkGalaxySyn::AtProc() {
    // Only an '@' in column 0 opens a message block, and later lines then go to MessageContinue;
    // anywhere else it is a one-character symbol.
    if (FRun == 0) {
        FTokenID = tkMessage;
        FRange = rsMessage;
    } else {
        FTokenID = tkSymbol;
    }
    ++FRun;
}

void TmkGalaxySyn::WordProc() {
    size_t h = 0;
    const int start = FRun;
    // The hash is built while the word is scanned, so no second pass is needed; Hash folds a-z to
    // upper case and Contains compares case-insensitively, so "fleet" matches FLEET, and "#" being
    // a word character keeps "#GALAXY" in one piece.
    for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) h = TUpperKeyWords::Hash(h, c);
    FTokenID = FKeyWords.Contains(h, std::string_view(FLine + start, size_t(FRun - start))) ? tkKey : tkIdentifier;
}

bool TmkGalaxySyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    bool loaded;
    if (!FKeyWords.Load(RootKey, KeyPath, loaded)) return false;
    // The editors rescan only when a stored list replaced the current one.
    if (loaded) ScanRulesChanged();
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

bool TmkGalaxySyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    // The attributes are saved only when the keyword list was written.
    return FKeyWords.Save(RootKey, KeyPath) && TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
