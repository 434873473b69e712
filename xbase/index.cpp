/*
 * Keeps and walks the B-tree of an index file. A tag holds one loaded path of pages from the root
 * down, each page with at most one child, and searches, steps and updates along it. Changed pages
 * are written bottom-up, and unchanged pages read from disk go back to the file's page store. A
 * page can keep a flat copy of its keys in a pool block whose mirror header lets seekSearch walk
 * stored pages without loading them, recording its way in FBorrowed until loadBorrowed turns that
 * into a loaded path. The file object owns the tags, the disk file, its lock and a write-gathering
 * buffer.
 */
#include "xbase/index.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/rtl/endian.h"
#include "platform/rtl/sysutils.h"
#include "xbase/expression_dbf.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

// Blocks gathered for one write at most (a block more may join).
constexpr size_t kGatherBytes = size_t(2) << 20;
// How far past that the last block may reach.
constexpr size_t kGatherSlack = 65536;

// Only spaces and tabs are cut, at both ends.
std::string trimmed(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

// Gives the part after the last ':', '\\' or '/', or the whole text when there is none.
std::string fileNamePart(std::string_view path) {
    const size_t p = path.find_last_of(":\\/");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// The dBase III and IV files of a Java library join field names with '+' and, over fields of
// mixed types, concatenate the fields' stored texts (AGE+NAME is STR(AGE,3)+NAME). Such a key,
// which this language refuses, is given here in this language: numbers as their stored text
// (STR with the field's width and decimals), dates as DTOS. Empty unless the key is a plain
// '+' chain of character, number and date fields that mixes text with another type, where
// dBase's + has no meaning of its own.
std::string storedTextKey(std::string_view expr, XBO_dBaseFld& table) {
    // Trace: "AGE+NAME", with AGE numeric of width 3 and 0 decimals and NAME a character field,
    // gives "STR(AGE,3,0)+NAME". "NAME+CITY" (text only), "AGE+PAY" (no text), "UPPER(NAME)" (not
    // a plain name) and an unknown field all give empty, and the key is then compiled as written.
    std::string out;
    size_t at = 0;
    bool text = false, other = false;
    for (;;) {
        const size_t plus = expr.find('+', at);
        // Without a '+' the count is npos and substr takes the rest. A trailing '+', as in "A+",
        // leaves an empty last name and gives empty.
        const std::string name = trimmed(expr.substr(at, plus == std::string_view::npos ? plus : plus - at));
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            }))
            return {};
        const TxbFieldDescriptor* d = table.FieldDescriptor(name);
        if (!d) return {};
        if (!out.empty()) out += '+';
        (d->Type() == 'C' ? text : other) = true;
        switch (d->Type()) {
            case 'C': out += name; break;
            case 'N':
            case 'F':
                out += "STR(" + name + "," + std::to_string(d->Length()) + "," + std::to_string(d->Decimals()) + ")";
                break;
            case 'D': out += "DTOS(" + name + ")"; break;
            default: return {};
        }
        // The rewrite is kept only when the chain had both a text field and a field of another
        // type.
        if (plus == std::string_view::npos) return text && other ? out : std::string();
        at = plus + 1;
    }
}

// Entry i of a flat block whose slot holds its bytes.
void entryFromFlat(XBobjIndexKey::TFlatKeys::TView flat, int i, XBobjIndexKeyData& to) {
    // Rebuilds an entry from slot i: text or raw bytes, its Ref and its RecNo. Callers here use it
    // only for slots whose length is not negative, since number and date slots hold no bytes.
    const auto* bytes = reinterpret_cast<const char*>(flat.Bytes(i));
    if (flat.Type(i) == TxbVarType::Text) to.SetText(bytes, flat.Length(i));
    else to.SetRaw(bytes, flat.Length(i));
    to.Ref = flat.Ref(i);
    to.RecNo = flat.RecNo(i);
}

}  // namespace

// Trace: name "orders", extension ".ndx", table at "/data/cust.dbf": part becomes "orders.ndx" and
// the folder "/data/". If "/data/orders.ndx" does not exist, the result is "/data/ORDERS.NDX". A
// name with a dot keeps its own extension, and a name with a folder keeps that folder.
std::string IndexFileName(std::string_view name, std::string_view extension, const XBO_dBaseFld* table) {
    const std::string n = trimmed(name);
    const size_t cut = n.find_last_of(":\\/");
    std::string dir = cut == std::string::npos ? std::string() : n.substr(0, cut + 1);
    std::string part = cut == std::string::npos ? n : n.substr(cut + 1);
    if (part.find('.') == std::string::npos) part += std::string(extension);
    if (dir.empty() && table) {
        // No folder of its own: the table's.
        const std::string& tp = table->Path();
        // The table's path is cut at '/' only.
        const size_t slash = tp.find_last_of('/');
        if (slash != std::string::npos) dir = tp.substr(0, slash + 1);
    }
    // Names that differ only by case are different files here: one named exactly is that one.
    if (!rtl::FileExists(XbFullPath(dir + part))) part = UpperBytes(part);
    return dir + part;
}

// ---- XBobjIndexKey ------------------------------------------------------------------------

bool XBobjIndexKey::OnRightPath() const {
    // True when every ancestor stands on its last entry, so the page lies on the right-hand edge
    // of the tree; the root alone is always on it.
    for (const XBobjIndexKey* p = this; p->Parent; p = p->Parent)
        if (p->Parent->Pos != p->Parent->Count() - 1) return false;
    return true;
}

void XBobjIndexKey::TFlatKeys::Reset() {
    // Count -1 marks a page with no flat form. The block goes back to the pool it came from.
    if (Block) Pool->Free(Block, Bytes);
    Block = nullptr;
    Pool = nullptr;
    Bytes = 0;
    Count = -1;
}

// Lays one pool block out in this order: the mirror header, an optional array of 8-byte heads,
// 8-byte child pointers for branch pages, the Ref array, then the RecNo array (4 bytes per entry
// each), and finally one fixed-size slot per entry at 8-byte alignment. Entries past OwnCount stay
// out of the block, and readers fall back to Entry(i) for them.
void XBobjIndexKey::MakeFlat(TxbBlockPool& pool) {
    using TMirror = TFlatKeys::TMirror;
    const int n = OwnCount >= 0 ? std::min(int(OwnCount), Count()) : Count();
    int32_t longest = 0;
    bool heads = n > 0;
    for (int i = 0; i < n; ++i) {
        const XBobjIndexKeyData* e = Entry(i);
        longest = std::max(longest, e->Length());
        // Heads exist only when every entry is a non-empty text or raw key of at least 8 bytes.
        // One short, empty, number or date entry leaves the whole page without them.
        if ((e->Type() != TxbVarType::Text && e->Type() != TxbVarType::Raw) || e->IsEmpty() || e->Length() < 8)
            heads = false;
    }
    // A slot holds its 4-byte length, its type byte and room for the longest key, rounded up to a
    // multiple of 8: a total of 21 gives a stride of 24.
    const int32_t stride = (TFlatKeys::SlotHead + longest + 7) / 8 * 8;
    const int32_t childAt = TFlatKeys::HeadsAt + (heads ? 8 * n : 0);
    const int32_t refsAt = childAt + (IsLeaf() ? 0 : 8 * n);
    // Rounded up to 8 so the slots start aligned.
    const int32_t slotsAt = (refsAt + 8 * n + 7) / 8 * 8;
    const size_t bytes = size_t(slotsAt) + size_t(n) * size_t(stride);
    Flat.Reset();
    auto* b = static_cast<uint8_t*>(pool.Allocate(bytes));
    // Zeroed so unused slot bytes and child pointers start empty. A null child pointer makes
    // searchKept look the page up in the store.
    std::memset(b, 0, bytes);
    Flat.Block = b;
    Flat.Pool = &pool;
    Flat.Bytes = bytes;
    // The mirror header is constructed in place at the start of the block.
    auto* m = new (b) TMirror{};
    m->FlatCount = n;
    m->Stride = stride;
    m->RefsAt = refsAt;
    m->SlotsAt = slotsAt;
    m->ChildAt = childAt;
    m->HasHeads = heads;
    for (int i = 0; i < n; ++i) {
        const XBobjIndexKeyData* e = Entry(i);
        uint8_t* slot = b + slotsAt + size_t(i) * size_t(stride);
        // Numbers and dates keep their own comparison.
        const bool bytesKey = e->Type() == TxbVarType::Text || e->Type() == TxbVarType::Raw;
        // Length -1 marks numbers and dates, which are compared through their entries; 0 marks an
        // empty key.
        const int32_t len = !bytesKey ? -1 : (e->IsEmpty() ? 0 : e->Length());
        std::memcpy(slot, &len, sizeof len);
        slot[4] = uint8_t(e->Type());
        if (len > 0) std::memcpy(slot + TFlatKeys::SlotHead, e->Data(), size_t(len));
        if (heads) {
            // The head is the first 8 bytes read big-endian, so comparing two heads as unsigned
            // integers orders them as memcmp orders those bytes.
            const uint64_t h = rtl::LoadBE64(e->Data());
            std::memcpy(b + TFlatKeys::HeadsAt + 8 * i, &h, 8);
        }
        // Refs fill the first n 4-byte cells, and record numbers fill the next n.
        std::memcpy(b + refsAt + 4 * i, &e->Ref, 4);
        std::memcpy(b + refsAt + 4 * (n + i), &e->RecNo, 4);
    }
    Flat.Count = n;
    // MirrorFlat copies the page's own fields, which it can refresh later without rebuilding the
    // keys.
    MirrorFlat();
}

// Copies the page's own state into the block's header, so a search over stored blocks can check
// the tag, page number, counts and leaf flag without the page object. It does nothing when the
// page has no flat form.
void XBobjIndexKey::MirrorFlat() {
    if (Flat.Count < 0) return;
    auto* m = reinterpret_cast<TFlatKeys::TMirror*>(Flat.Block);
    m->Tag = Tag;
    m->Page = this;
    m->Serial = Serial;
    m->TailFrom = TailFrom;
    m->PageRef = PageRef;
    m->Count = Count();
    m->OwnCount = OwnCount;
    m->TailPos = TailPos;
    m->RightRef = RightRef;
    m->Leaf = IsLeaf();
    m->EndTail = false;
    // EndTail is set only when the one entry past OwnCount is a single-byte raw 0xFF key with
    // record number 0 whose Ref is RightRef.
    if (OwnCount >= 0 && Count() == OwnCount + 1) {
        const XBobjIndexKeyData* t = Last();
        m->EndTail = t->Type() == TxbVarType::Raw && t->Length() == 1 && t->Data()[0] == 0xFF && t->RecNo == 0 &&
                     t->Ref == RightRef;
    }
}

// Frees a leaf's entry objects once its flat form holds each one exactly, leaving null pointers in
// the list. Entry(i) then has no object behind it until RestoreEntries rebuilds it.
void XBobjIndexKey::DropEntriesIntoFlat() {
    // Leaves: nearly all of the keys; the few branch pages, on every path an update takes, keep
    // theirs and are not made again each time.
    if (EntriesInFlat || !IsLeaf() || !FlatUsable() || Flat.Count == 0) return;
    const TFlatKeys::TView flat = Flat.View();
    // All entries must share one capacity, since RestoreEntries rebuilds every entry with
    // EntryCapacity.
    const int32_t capacity = Entry(0)->Capacity();
    // Only when the block gives every entry back as it is.
    for (int i = 0; i < Flat.Count; ++i) {
        const XBobjIndexKeyData* e = Entry(i);
        // A number or date slot (length -1), a different capacity or a length mismatch keeps every
        // entry.
        if (flat.Length(i) < 0 || e->Capacity() != capacity || e->Length() != flat.Length(i)) return;
    }
    std::vector<XBobjIndexKeyData*>& items = Raw();
    for (int i = 0; i < Flat.Count; ++i) {
        delete items[size_t(i)];
        items[size_t(i)] = nullptr;
    }
    EntryCapacity = capacity;
    EntriesInFlat = true;
}

// Rebuilds each entry object from its slot, using the one capacity saved when the entries were
// dropped.
void XBobjIndexKey::RestoreEntries() {
    if (!EntriesInFlat) return;
    const TFlatKeys::TView flat = Flat.View();
    std::vector<XBobjIndexKeyData*>& items = Raw();
    for (int i = 0; i < Flat.Count; ++i) {
        auto* e = new XBobjIndexKeyData(EntryCapacity);
        items[size_t(i)] = e;
        entryFromFlat(flat, i, *e);
    }
    EntriesInFlat = false;
}

// Copies entry i from the flat form when the block holds its bytes, and from the entry object
// otherwise.
void XBobjIndexKey::CopyEntry(int i, XBobjIndexKeyData& to) const {
    const TFlatKeys::TView flat = Flat.View();
    if (!FlatUsable() || i >= Flat.Count || flat.Length(i) < 0) {
        to = *Entry(i);
        return;
    }
    entryFromFlat(flat, i, to);
}

// ---- XBobjIndexTag --------------------------------------------------------------------------

XBobjIndexTag::XBobjIndexTag(XBobjIndexFile* file, std::string_view name, int32_t headerOffset)
    : FName(name), FFile(file), FHeaderOffset(headerOffset) {}

XBobjIndexTag::~XBobjIndexTag() {
    // Release writes changed pages and a changed header before the tag goes.
    try {
        Release();
        // Kept pages name their tag: none may outlive it.
        if (FFile) FFile->ClearPageCache();
    } catch (...) {
        // A destructor reports nothing further.
    }
}

XBO_dBaseFld* XBobjIndexTag::table() const { return FFile ? FFile->Table() : nullptr; }

// Returns the order of a, the search key, against b, flipped for a descending tag. prefix says how
// a shorter a that matches the start of b counts: below 0 as before b, above 0 as after, 0 as
// equal. Trace: a "SMI" and b "SMITH" give 0 with prefix 0 and -1 with prefix -1. With a collation
// or non-text values, the variant's own Compare decides.
int XBobjIndexTag::Compare(const TxbVariant& a, const TxbVariant& b, int prefix) const {
    const XBO_dBaseFld* t = table();
    const TxbByteTable* collation = t ? t->KeyTable(0) : nullptr;
    int r;
    // Only for prefix 0, so an exact search for empty text does not match every key.
    if (prefix == 0 && a.Type() == TxbVarType::Text && a.Length() == 0) {
        // The empty search text begins every key.
        return 0;
    }
    if (a.Type() == TxbVarType::Text && b.Type() == TxbVarType::Text && !collation && a.Length() > 0 &&
        b.Length() > 0) {
        // Two texts without a collation, the common case of every walk: their bytes decide,
        // then the shorter comes first, or counts as the caller says when it is the search key.
        const int32_t common = std::min(a.Length(), b.Length());
        r = std::memcmp(a.Data(), b.Data(), size_t(common));
        if (r != 0) r = r < 0 ? -1 : 1;
        else if (a.Length() < b.Length()) r = prefix < 0 ? -1 : (prefix > 0 ? 1 : 0);
        else r = a.Length() > b.Length() ? 1 : 0;
    } else {
        int32_t n;
        r = a.Compare(&b, n, collation, prefix);
    }
    return FDescCompare ? -r : r;
}

void XBobjIndexTag::NormalizeKey(XBobjIndexKeyData&, bool) {}

// Trace: with a key width of 10, a 12-character search text is cut to its first 10 characters
// before NormalizeKey.
void XBobjIndexTag::NormalizeSearchKey(XBobjIndexKeyData& key) {
    // Text past the key's width cannot be in any key: the engines seek what fits.
    const int32_t width = KeyTextLength();
    if (FKeyType == 'C' && key.Type() == TxbVarType::Text && width > 0 && key.Length() > width)
        key.SetText(std::string(reinterpret_cast<const char*>(key.Data()), size_t(width)));
    NormalizeKey(key, true);
}

// Sets the tag's definition, then compiles the key and FOR expressions. The name is stored in
// upper case and the FOR text trimmed, so blank FOR text means no condition.
void XBobjIndexTag::BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                             std::string_view forExpr) {
    FName = UpperBytes(name);
    FKeyExpr = std::string(keyExpr);
    FForExpr = trimmed(forExpr);
    FAscending = ascending;
    FUnique = unique;
    FHasFor = !FForExpr.empty();
    CompileKey();
    CompileFor();
}

// ReadRoot returns the offset already held. The page and header reading and writing below are
// empty defaults here, and WriteHeader only clears the changed flag.
int32_t XBobjIndexTag::ReadRoot() { return FRootOffset; }
bool XBobjIndexTag::ReadPage(int32_t, XBobjIndexKey&) { return false; }
void XBobjIndexTag::WritePage(XBobjIndexKey&) {}
void XBobjIndexTag::ReadHeader() {}
void XBobjIndexTag::WriteHeader() { FHeaderChanged = false; }

// Builds FKeyHandler from FKeySource, which is the written key or, for NDX and MDX files, its
// stored-text form from storedTextKey. No handler is made without a link or for a blank key.
// EvaluateLeadingTerms later reads FKeySource too.
void XBobjIndexTag::CompileKey() {
    FKeyHandler.reset();
    TxbExpUserLink* link = FFile ? FFile->Link() : nullptr;
    if (!link || trimmed(FKeyExpr).empty()) return;
    // The dBase III and IV formats: one of the Java library's keys over fields of mixed types
    // is computed as that library means it.
    std::string meaning;
    if ((FType == "NDX" || FType == "MDX") && table()) meaning = storedTextKey(FKeyExpr, *table());
    FKeySource = meaning.empty() ? FKeyExpr : meaning;
    try {
        FKeyHandler = std::make_unique<TxbExpHandler>(link, false, FKeySource);
    } catch (const rtl::Exception&) {
        // A key this engine cannot compute leaves the tag readable but not maintainable.
        FKeyHandler.reset();
    }
}

// Updates need the key handler and, when a FOR text is set, its handler as well.
bool XBobjIndexTag::Maintainable() const {
    return FKeyHandler && (trimmed(FForExpr).empty() || FForHandler);
}

// A FOR that fails to compile leaves FForHandler null, and EvaluateFor then excludes every record.
void XBobjIndexTag::CompileFor() {
    FForHandler.reset();
    TxbExpUserLink* link = FFile ? FFile->Link() : nullptr;
    if (!link || FForExpr.empty()) return;
    try {
        FForHandler = std::make_unique<TxbExpHandler>(link, false, FForExpr);
    } catch (const rtl::Exception&) {
        FForHandler.reset();
    }
}

// The FOR result is set before the key is computed, so forOk holds even when the key fails.
bool XBobjIndexTag::EvaluateKey(XBobjIndexKeyData& key, bool& forOk) {
    forOk = EvaluateFor();
    return FKeyHandler && keyOfValue(FKeyHandler->Evaluate(), key);
}

// Turns an expression result into key form: text as text, dates as Julian days, logicals as the
// text "T" or "F", and numeric types as floats. Other types and a null result give false.
bool XBobjIndexTag::keyOfValue(const TxbExpValue* v, XBobjIndexKeyData& key) {
    if (!v) return false;
    switch (v->Type) {
        case xbtText: key.SetText(v->Text); break;
        case xbtDate: key.SetJulian(v->Julian()); break;
        case xbtBoolean: key.SetText(v->Boolean ? "T" : "F"); break;
        default:
            if (IsNumericType(v->Type)) key.SetFloat(v->Number);
            else return false;
    }
    return true;
}

// Computes the key from its first terms terms only, cutting the source before the terms-th '+' or
// '-' outside quotes and brackets. Trace with "(NAME+CITY+DTOS(BORN))": the '(' is dropped; terms
// 1 gives "NAME" and terms 2 gives "NAME+CITY"; terms 3 finds no third sign and computes the whole
// key through EvaluateKey. The part is compiled afresh on each call, and its FOR is not tested.
bool XBobjIndexTag::EvaluateLeadingTerms(int terms, XBobjIndexKeyData& key) {
    std::string source = trimmed(FKeySource.empty() ? FKeyExpr : FKeySource);
    if (!source.empty() && source.front() == '(') source.erase(0, 1);
    int depth = 0, seen = 0;
    char quote = 0;
    size_t end = std::string::npos;
    for (size_t i = 0; i < source.size() && end == std::string::npos; ++i) {
        const char c = source[i];
        // Quotes have no escapes: a quote ends at the next mark of the same kind.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if ((c == '+' || c == '-') && depth == 0 && ++seen == terms) {
            // Because of the order of the && tests, seen counts only signs at the top level.
            end = i;
        }
    }
    bool forOk;
    if (end == std::string::npos) return EvaluateKey(key, forOk);
    TxbExpUserLink* link = FFile ? FFile->Link() : nullptr;
    if (!link) return false;
    TxbExpHandler part(link, false, source.substr(0, end));
    return keyOfValue(part.Evaluate(), key);
}

// With no FOR every record passes; otherwise only a Boolean true result does.
bool XBobjIndexTag::EvaluateFor() {
    if (!FHasFor) return true;
    return FForHandler && forOfValue(FForHandler->Evaluate());
}

bool XBobjIndexTag::forOfValue(const TxbExpValue* v) { return v && v->Type == xbtBoolean && v->Boolean; }

std::string XBobjIndexTag::KeyExpression() const { return FKeyHandler ? FKeyHandler->Text() : std::string(); }

// Sets FKeyType and returns the key's width: numbers take the declared length or 10, dates 8,
// logicals 1, and text the declared length or, with none declared, the length of the current
// record's key. decimals is set only for numbers.
int32_t XBobjIndexTag::probeKey(int32_t& decimals) {
    decimals = 0;
    FKeyType = 'C';
    if (!FKeyHandler) return 0;
    XBobjIndexKeyData k;
    bool forOk;
    const uint8_t declared = FKeyHandler->ExpressionType();
    int32_t length = FKeyHandler->ExpressionLength();
    TxbVarType kind;
    try {
        if (!EvaluateKey(k, forOk)) return 0;
        kind = k.Type();
    } catch (const rtl::Exception&) {
        // The record in the buffer has no key (a blank one, say): the declared type decides.
        kind = declared == xbtDate          ? TxbVarType::Julian
               : IsNumericType(declared)    ? TxbVarType::Float
                                            : TxbVarType::Text;
    }
    switch (kind) {
        case TxbVarType::Float:
            FKeyType = 'N';
            decimals = FKeyHandler->ExpressionDecimals();
            return length > 0 ? length : 10;
        case TxbVarType::Julian: FKeyType = 'D'; return 8;
        default:
            FKeyType = 'C';
            // The declared width, not the current record's text.
            if (declared == xbtBoolean) return 1;
            return length > 0 ? length : k.Length();
    }
}

// Changes FKeyType only when the current record yields a float, Julian or text key. Errors and
// other types leave the type as it was.
void XBobjIndexTag::setKeyTypeFromEvaluation() {
    if (!FKeyHandler) return;
    XBobjIndexKeyData k;
    bool forOk;
    try {
        if (!EvaluateKey(k, forOk)) return;
    } catch (const rtl::Exception&) {
        return;
    }
    if (k.Type() == TxbVarType::Float) FKeyType = 'N';
    else if (k.Type() == TxbVarType::Julian) FKeyType = 'D';
    else if (k.Type() == TxbVarType::Text) FKeyType = 'C';
}

// ---- the loaded path ----------------------------------------------------------------------

XBobjIndexKey* XBobjIndexTag::leaf() const {
    // Gives the deepest page on the loaded path, or nullptr when the path is empty or stops above
    // the leaves.
    XBobjIndexKey* p = FRoot.get();
    while (p && p->Child) p = p->Child.get();
    return p && p->IsLeaf() ? p : nullptr;
}

// AttachPage does nothing here, and AttachedAt accepts every stored block.
void XBobjIndexTag::AttachPage(XBobjIndexKey&) {}

bool XBobjIndexTag::AttachedAt(const XBobjIndexKey::TFlatKeys::TMirror&, const XBobjIndexKey::TFlatKeys::TMirror*, int,
                               bool) const {
    return true;
}

// loadBorrowed runs first, so a path found by a kept search becomes the loaded path before the
// root is handed out.
XBobjIndexKey* XBobjIndexTag::Root() {
    loadBorrowed();
    return FRoot.get();
}

// A page is taken from the file's page store when it is there, keeping its decoded state, and is
// read only otherwise. FPagesVisited counts both cases, FPagesRead only reads. A read page gets a
// new Serial from the file's decode counter, and a failed ReadPage gives nullptr.
std::unique_ptr<XBobjIndexKey> XBobjIndexTag::fetchPage(int32_t ref, XBobjIndexKey* parent) {
    ++FPagesVisited;
    std::unique_ptr<XBobjIndexKey> page = FFile->takeCachedPage(ref, this);
    if (page) {
        page->Parent = parent;
        AttachPage(*page);
        return page;
    }
    page = std::make_unique<XBobjIndexKey>(this, parent);
    ++FPagesRead;
    if (!ReadPage(ref, *page)) return nullptr;
    page->PageRef = ref;
    page->FromDisk = true;
    page->Serial = ++FFile->FDecodes;
    return page;
}

// Walks the chain from page downwards. Each page read from disk and not changed goes back to the
// file's store, and every other page is destroyed. The child is detached first because page is
// moved away in the next step.
void XBobjIndexTag::recycle(std::unique_ptr<XBobjIndexKey> page) {
    while (page) {
        std::unique_ptr<XBobjIndexKey> child = std::move(page->Child);
        if (page->FromDisk && !page->Changed) FFile->keepPage(std::move(page));
        page = std::move(child);
    }
}

// Returns false, keeping the loaded path, when the file is open and no other program changed its
// pages. Otherwise it drops the path, writing changed pages, and empties the page store, since
// stored pages may be out of date.
bool XBobjIndexTag::refreshIfChanged() {
    if (FFile->Disk() && !FFile->PagesChangedByOthers()) return false;
    dropPath();
    FFile->ClearPageCache();
    return true;
}

// Writes changed pages, then destroys whatever is left of the path instead of giving it back to
// the store.
void XBobjIndexTag::dropPath() {
    FBorrowed.Valid = false;
    Flush();
    FRoot.reset();
}

// FRootSeenAt records the file epoch at which the root was read; rootKnown and seekSearch compare
// against it.
bool XBobjIndexTag::ensureRoot() {
    loadBorrowed();
    if (FRoot) return true;
    const int32_t off = ReadRoot();
    if (off <= 0) return false;
    std::unique_ptr<XBobjIndexKey> root = fetchPage(off, nullptr);
    if (!root) return false;
    FRoot = std::move(root);
    FRootSeenAt = FFile->FEpoch;
    return true;
}

// Turns the path recorded by a kept search into a loaded path, fetching each page from the store
// or the disk and restoring its position. FPagesVisited is put back because searchKept already
// counted those pages. A page that cannot be fetched ends the path there.
void XBobjIndexTag::loadBorrowed() {
    if (!FBorrowed.Valid) return;
    FBorrowed.Valid = false;
    // The same pages as the borrowed path: not visited again.
    const int64_t visited = FPagesVisited;
    XBobjIndexKey* parent = nullptr;
    for (int d = 0; d < FBorrowed.Depth; ++d) {
        std::unique_ptr<XBobjIndexKey> page = fetchPage(FBorrowed.Ref[d], parent);
        if (!page) break;
        XBobjIndexKey* p = page.get();
        (parent ? parent->Child : FRoot) = std::move(page);
        // Read again after another program's change, a page may hold fewer entries.
        p->Pos = std::min(FBorrowed.Pos[d], p->Count());
        if (p->IsLeaf()) break;
        parent = p;
    }
    FPagesVisited = visited;
}

// Writes changed pages from p up to the root, each child before its parent. FromDisk is cleared,
// so recycle does not return written pages to the store.
void XBobjIndexTag::flushFrom(XBobjIndexKey* p) {
    while (p) {
        if (p->Changed) {
            // A page without a number yet gets one from NewPage as it is written.
            if (p->PageRef == 0) p->PageRef = FFile->NewPage();
            p->Changed = p->FromDisk = false;
            WritePage(*p);
        }
        p = p->Parent;
    }
}

// Starting at the deepest page writes the whole path child first.
void XBobjIndexTag::Flush() {
    XBobjIndexKey* p = FRoot.get();
    while (p && p->Child) p = p->Child.get();
    flushFrom(p);
    if (FSplit) {
        // The path no longer matches the pages on disk.
        recycle(std::move(FRoot));
        FSplit = false;
    }
}

// Ends the loaded path: it is written first, and then unchanged read pages return to the store.
// Any borrowed path is forgotten too.
void XBobjIndexTag::freeRoot() {
    FBorrowed.Valid = false;
    Flush();
    recycle(std::move(FRoot));
}

// Also writes the header when it changed.
void XBobjIndexTag::Release() {
    freeRoot();
    if (FHeaderChanged) WriteHeader();
}

// Unloads the child chain of page. When nothing below changed, the pages simply go to the store.
// Otherwise they are written bottom-up, and the writes may insert split separators into page and
// shift its entries. The entry page stood on is therefore remembered by pointer and found again.
// Trace: Pos 5 on entry E, a separator inserted at 3 moves E to 6, and IndexOf gives Pos 6.
void XBobjIndexTag::dropChild(XBobjIndexKey& page) {
    XBobjIndexKey* c = page.Child.get();
    if (!c) return;
    bool changed = false;
    for (const XBobjIndexKey* p = c; p && !changed; p = p->Child.get()) changed = p->Changed;
    if (!changed) {
        // Nothing to write, so nothing lands in page.
        recycle(std::move(page.Child));
        return;
    }
    XBobjIndexKeyData* keep = page.Pos >= 0 && page.Pos < page.Count() ? page.Entry(page.Pos) : nullptr;
    for (int i = 0; i < page.Count(); ++i)
        if (refAt(page, i) == c->PageRef) {
            page.Pos = i;
            break;
        }
    XBobjIndexKey* deepest = c;
    while (deepest->Child) deepest = deepest->Child.get();
    // Written bottom-up as far as the child; separators of splits land in page.
    for (XBobjIndexKey* p = deepest; p != &page; p = p->Parent)
        if (p->Changed) {
            if (p->PageRef == 0) p->PageRef = FFile->NewPage();
            p->Changed = p->FromDisk = false;
            WritePage(*p);
        }
    recycle(std::move(page.Child));
    // Without a remembered entry, Pos stays on the child's entry.
    if (keep) page.Pos = page.IndexOf(keep);
}

// Returns the child under entry pos, loading it when it is not the current child. It returns
// nullptr on a leaf, for a position out of range, on a page loop and on a failed read. A different
// child is unloaded first with dropChild, which can shift entries, so pos is read again from
// page.Pos afterwards.
XBobjIndexKey* XBobjIndexTag::loadChild(XBobjIndexKey& page, int pos, bool fromEnd) {
    if (page.IsLeaf() || pos < 0 || pos >= page.Count()) return nullptr;
    int32_t ref = refAt(page, pos);
    if (page.Child && page.Child->PageRef == ref) return page.Child.get();
    if (page.Child) {
        page.Pos = pos;
        dropChild(page);
        pos = page.Pos;
        if (pos < 0) return nullptr;
        ref = refAt(page, pos);
    }
    page.Pos = pos;
    int depth = 0;
    // The file loops when page itself or any ancestor has the child's page number, or when the
    // path grows deeper than xbMaxDepth.
    for (const XBobjIndexKey* p = &page; p; p = p->Parent) {
        ++depth;
        if (p->PageRef == ref || depth > xbMaxDepth) {
            FFile->Corrupted(rtl::Format(rsPageLoop, (long long)PageOffset(ref)));
            return nullptr;
        }
    }
    std::unique_ptr<XBobjIndexKey> child = fetchPage(ref, &page);
    if (!child) return nullptr;
    // fromEnd puts the child's position one past its last entry, otherwise one before its first,
    // so the next goPrior or goNext lands on the end entry.
    child->Pos = fromEnd ? child->Count() : -1;
    page.Child = std::move(child);
    return page.Child.get();
}

// Gives the flat data only when the file allows flat searches and the page's form is usable.
const uint8_t* XBobjIndexTag::flatOf(const XBobjIndexKey& page) const {
    return FFile->FFlatSearch && page.FlatUsable() ? page.Flat.Data() : nullptr;
}

int32_t XBobjIndexTag::refAt(const XBobjIndexKey& page, int i) const {
    const uint8_t* flat = flatOf(page);
    // Entries past the flat count are read from the entry objects.
    return flat && i < page.Flat.Count ? XBobjIndexKey::TFlatKeys::TView(flat).Ref(i) : page.Entry(i)->Ref;
}

// Compares the search key with slot i in the order Compare gives, reading the block instead of the
// entry. When both sides have a head and the heads differ, they decide. A slot without bytes, or
// one past the flat count, goes through Compare. Trace: key "AB" against slot "ABC": the 2 common
// bytes agree and the key is shorter, so text gives -1 with prefix -1 and 0 with prefix 0, while
// raw bytes give -1.
int XBobjIndexTag::compareFlat(const XBobjIndexKey& page, XBobjIndexKey::TFlatKeys::TView flat, int i,
                               const XBobjIndexKeyData& key, uint64_t head, int prefix) const {
    if (i >= flat.Count()) return Compare(key, *page.Entry(i), prefix);
    if (head && flat.HasHeads() && flat.Head(i) != head) {
        // Both have 8 bytes or more and differ in them.
        const int r = head < flat.Head(i) ? -1 : 1;
        return FDescCompare ? -r : r;
    }
    const int32_t len = flat.Length(i);
    if (len < 0) return Compare(key, *page.Entry(i), prefix);
    // As the variants compare text and raw bytes: empties first, then the bytes, then the
    // shorter first, unless a shorter text is the search key.
    int r;
    const bool keyEmpty = key.IsEmpty();
    // The empty search text with prefix 0 begins every key, as it does in Compare.
    if (keyEmpty && prefix == 0 && key.Type() == TxbVarType::Text) return 0;
    if (keyEmpty || len == 0) {
        r = keyEmpty && len == 0 ? 0 : (keyEmpty ? -1 : 1);
    } else {
        const int32_t common = std::min(key.Length(), len);
        r = std::memcmp(key.Data(), flat.Bytes(i), size_t(common));
        if (r != 0) {
            r = r < 0 ? -1 : 1;
        } else if (key.Length() < len) {
            const bool text = key.Type() == TxbVarType::Text || flat.Type(i) == TxbVarType::Text;
            r = !text ? -1 : (prefix < 0 ? -1 : (prefix > 0 ? 1 : 0));
        } else {
            r = key.Length() > len ? 1 : 0;
        }
    }
    return FDescCompare ? -r : r;
}

// Sets Pos on the first entry not below the key, descends, and returns the last comparison: 0 for
// a match, below 0 when the position holds a greater key, above 0 when the key lies past every
// entry. A child's answer is final unless it is above 0; in that case the walk moves on to the
// next entry's subtree. An empty page gives 1 with Pos 0.
int XBobjIndexTag::searchPage(XBobjIndexKey& page, const XBobjIndexKeyData& key, int32_t recNo, int prefix) {
    page.Pos = 0;
    if (page.Count() == 0) return 1;
    const bool ordered = FFile->RecordOrdered();
    // Record numbers count only for a real record number: -1 asks for any record with the key, and
    // xbAfterEqual asks for the place after all equal keys.
    const bool matchRecord = recNo != -1 && recNo != xbAfterEqual;
    // Keys of bytes without a collation can be searched in the flat form; the rest through the entries.
    const XBO_dBaseFld* t = table();
    const bool bytesKey = (key.Type() == TxbVarType::Text || key.Type() == TxbVarType::Raw) &&
                          !(t && t->KeyTable(0));
    const uint8_t* flat = bytesKey ? flatOf(page) : nullptr;
    const uint64_t head = flat && !key.IsEmpty() && key.Length() >= 8 ? rtl::LoadBE64(key.Data()) : 0;
    auto against = [&](int i) {
        const XBobjIndexKey::TFlatKeys::TView view(flat);
        int r = flat ? compareFlat(page, view, i, key, head, prefix) : Compare(key, *page.Entry(i), prefix);
        // xbAfterEqual makes an equal key count as smaller than the search key, so the search
        // passes all of them.
        if (r == 0 && recNo == xbAfterEqual) r = 1;
        // In record-ordered files equal keys are sorted by record number, which then decides.
        if (r == 0 && matchRecord && ordered) {
            const int32_t rn = flat && i < view.Count() ? view.RecNo(i) : page.Entry(i)->RecNo;
            r = rn < recNo ? 1 : (rn > recNo ? -1 : 0);
        }
        return r;
    };
    // Entries before the first one not below the key only move the position on: halving finds it.
    int lo = 0, hi = page.Count() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (against(mid) > 0) lo = mid + 1;
        else hi = mid;
    }
    page.Pos = lo;
    int res = 1;
    while (page.Pos < page.Count()) {
        res = against(page.Pos);
        // The last entry is descended into even when the key is greater than it; the child then
        // answers above 0.
        if (res <= 0 || page.Pos == page.Count() - 1) {
            if (!page.IsLeaf()) {
                XBobjIndexKey* c = loadChild(page, page.Pos, false);
                // Writing the pages below may have changed this one.
                flat = bytesKey ? flatOf(page) : nullptr;
                if (!c) return 1;
                res = searchPage(*c, key, recNo, prefix);
            } else if (res == 0 && matchRecord && !ordered && refAt(page, page.Pos) != recNo) {
                // Without record order, an equal key of another record counts as smaller, so the
                // walk goes on through the equal entries until the record's own entry is found.
                res = 1;
            }
        }
        if (res <= 0) break;
        ++page.Pos;
    }
    return res;
}

// Gives 1 when the tag has no root.
int XBobjIndexTag::search(const XBobjIndexKeyData& key, int32_t recNo, int prefix) {
    if (!ensureRoot()) return 1;
    return searchPage(*FRoot, key, recNo, prefix);
}

// The parameters of one kept search, worked out once and passed unchanged down searchKept: the
// key, its record number and prefix, its 8-byte head (0 when the key is shorter than 8 bytes) and
// the record-order flags, worked out as in searchPage.
struct XBobjIndexTag::TKeptSearch {
    const XBobjIndexKeyData& Key;
    int32_t RecNo;
    int Prefix;
    uint64_t Head;
    bool Ordered, MatchRecord;
};

// True when a root is loaded or its offset was read in the current file epoch; a seek then need
// not read it again.
bool XBobjIndexTag::rootKnown() const { return FRoot || (FRootSeenAt == FFile->FEpoch && FRootOffset > 0); }

// Tries a search over flat blocks in the file's page store before the ordinary search. This
// applies only to byte keys without a collation, with flat search on, a root seen in this epoch
// and a non-empty store. A loaded path that matches the disk is handed back to the store first,
// with its page numbers kept in before. On success the borrowed path holds the position; an
// xbNotKept answer falls back to search.
int XBobjIndexTag::seekSearch(const XBobjIndexKeyData& key, int32_t recNo, int prefix) {
    XBobjIndexFile& f = *FFile;
    const XBO_dBaseFld* t = table();
    bool kept = f.FFlatSearch && f.keeping() && FRootSeenAt == f.FEpoch && FRootOffset > 0 && !f.FPageCache.Empty() &&
                (key.Type() == TxbVarType::Text || key.Type() == TxbVarType::Raw) && !(t && t->KeyTable(0));
    int32_t before[xbMaxDepth];
    int beforeDepth = 0;
    if (kept && FRoot) {
        // A loaded path that still matches the file goes back to the store, when the store has
        // room for it without dropping pages.
        bool asRead = !FSplit && f.FCacheBytes <= f.FCacheLimit / 2;
        // The path goes back only when every page on it was read from disk and is unchanged. A
        // changed, split or too-deep path stays loaded, and the kept search is skipped.
        for (const XBobjIndexKey* p = FRoot.get(); p && asRead; p = p->Child.get()) {
            asRead = p->FromDisk && !p->Changed && beforeDepth < xbMaxDepth;
            if (asRead) before[beforeDepth++] = p->PageRef;
        }
        if (asRead) recycle(std::move(FRoot));
        else kept = false;
    } else if (kept && FBorrowed.Valid) {
        beforeDepth = FBorrowed.Depth;
        std::copy(FBorrowed.Ref, FBorrowed.Ref + beforeDepth, before);
    }
    if (kept) {
        FBorrowed.Valid = false;
        const uint64_t head = !key.IsEmpty() && key.Length() >= 8 ? rtl::LoadBE64(key.Data()) : 0;
        const TKeptSearch s{key, recNo, prefix, head, f.RecordOrdered(), recNo != -1 && recNo != xbAfterEqual};
        const int res = searchKept(s, FRootOffset, nullptr, nullptr, -1, true, 0);
        if (res != xbNotKept) {
            FBorrowed.Valid = true;
            // Pages that joined the path count as visited, as a walk down a loaded path counts them.
            int d = 0;
            while (d < FBorrowed.Depth && d < beforeDepth && FBorrowed.Ref[d] == before[d]) ++d;
            // Pages the new path shares with the old one, from the root down, are not counted
            // again. With an old path of 10, 20, 30 and a new one of 10, 20, 40, one visit is
            // added.
            FPagesVisited += FBorrowed.Depth - d;
            return res;
        }
    }
    return search(key, recNo, prefix);
}

// Runs searchPage's walk over stored flat blocks only, recording ref, page, block and position in
// FBorrowed at each depth. A block that is missing, belongs to another tag or page, or fails
// AttachedAt gives xbNotKept, which every caller passes up so the whole search falls back. known
// is a block remembered in the parent, which saves the store lookup.
int XBobjIndexTag::searchKept(const TKeptSearch& s, int32_t ref, uint8_t* known, uint8_t* parent, int parentPos,
                              bool onRightPath, int depth) {
    using TFlat = XBobjIndexKey::TFlatKeys;
    // Cycles and trees too deep are the loaded path's to report.
    if (depth >= xbMaxDepth - 1) return xbNotKept;
    uint8_t* block = known;
    if (block) {
        XBobjIndexFile::prefetchFlat(block);
        ref = TFlat::TView(block).Mirror().PageRef;
    }
    // A page number already on the path means a loop, which the loaded-path search reports.
    for (int d = 0; d < depth; ++d)
        if (FBorrowed.Ref[d] == ref) return xbNotKept;
    if (!block) {
        const TxbPageTable::TSlot* slot = FFile->keptFlat(ref, this);
        if (!slot) return xbNotKept;
        block = slot->Flat;
        const TFlat::TMirror& m = TFlat::TView(block).Mirror();
        const TFlat::TMirror* pm = parent ? &TFlat::TView(parent).Mirror() : nullptr;
        // A block is used only when its mirror names this tag and this page and holds no more flat
        // entries than the page has.
        if (m.Tag != this || m.PageRef != ref || m.FlatCount > m.Count || !AttachedAt(m, pm, parentPos, onRightPath))
            return xbNotKept;
        // The parent remembers the block until a page leaves the store; the last child, whose
        // place on the right-hand path depends on the pages above, is always looked up.
        if (pm && parentPos < pm->FlatCount && parentPos != pm->Count - 1) {
            auto* pw = reinterpret_cast<TFlat::TMirror*>(parent);
            // A change of store epoch clears all of the parent's remembered children at once.
            if (pw->ChildEpoch != FFile->FStoreEpoch) {
                std::memset(parent + pw->ChildAt, 0, 8 * size_t(pw->FlatCount));
                pw->ChildEpoch = FFile->FStoreEpoch;
            }
            std::memcpy(parent + pw->ChildAt + 8 * parentPos, &block, sizeof block);
        }
    }
    const TFlat::TView flat(block);
    const TFlat::TMirror& mirror = flat.Mirror();
    // The page itself is touched only for entries the block does not hold.
    const XBobjIndexKey* page = mirror.Page;
    // Depth is cut to this level, so deeper entries left from an earlier search no longer count.
    FBorrowed.Ref[depth] = ref;
    FBorrowed.Page[depth] = page;
    FBorrowed.Flat[depth] = block;
    FBorrowed.Pos[depth] = 0;
    FBorrowed.Depth = depth + 1;
    const int count = mirror.Count;
    if (count == 0) return 1;
    // As searchPage over a flat form; keys that differ in their heads are decided here.
    const bool heads = s.Head && flat.HasHeads();
    const int flatCount = flat.Count();
    auto against = [&](int i) {
        if (heads && i < flatCount) {
            const uint64_t h = flat.Head(i);
            // Different heads decide the order alone, flipped for a descending tag.
            if (h != s.Head) return (s.Head < h) != FDescCompare ? -1 : 1;
        }
        int r = compareFlat(*page, flat, i, s.Key, s.Head, s.Prefix);
        if (r == 0 && s.RecNo == xbAfterEqual) r = 1;
        if (r == 0 && s.MatchRecord && s.Ordered) {
            const int32_t rn = i < flat.Count() ? flat.RecNo(i) : page->Entry(i)->RecNo;
            r = rn < s.RecNo ? 1 : (rn > s.RecNo ? -1 : 0);
        }
        return r;
    };
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (against(mid) > 0) lo = mid + 1;
        else hi = mid;
    }
    int pos = lo, res = 1;
    while (pos < count) {
        FBorrowed.Pos[depth] = pos;
        res = against(pos);
        if (res <= 0 || pos == count - 1) {
            const int32_t at = pos < flat.Count() ? flat.Ref(pos) : page->Entry(pos)->Ref;
            if (!mirror.Leaf) {
                // A remembered child is used only while the parent's epoch matches the store's.
                uint8_t* child = pos < flat.Count() && mirror.ChildEpoch == FFile->FStoreEpoch ? flat.Child(pos) : nullptr;
                // onRightPath stays true only along last entries.
                res = searchKept(s, at, child, block, pos, onRightPath && pos == count - 1, depth + 1);
                if (res == xbNotKept) return res;
            } else if (res == 0 && s.MatchRecord && !s.Ordered && at != s.RecNo) {
                res = 1;
            }
        }
        if (res <= 0) break;
        ++pos;
    }
    FBorrowed.Pos[depth] = pos;
    return res;
}

// Clamps each level of the borrowed path to its last entry. After a search that passed every key,
// the positions stand one past the end. Returns false when a page is empty or no path is recorded.
bool XBobjIndexTag::borrowedLast() {
    TBorrowedPath& b = FBorrowed;
    for (int d = 0; d < b.Depth; ++d) {
        const int count = XBobjIndexKey::TFlatKeys::TView(b.Flat[d]).Mirror().Count;
        if (count == 0) return false;
        b.Pos[d] = std::min(b.Pos[d], count - 1);
    }
    return b.Depth > 0;
}

// Steps the borrowed path back one entry without loading pages. Trace with positions [2,0,0]: the
// two lower levels stand on their first entries, so level 0 moves to 1, and each level below takes
// the last entry of the page its parent now points to. Each page is checked as searchKept checks
// blocks. A failure returns false with the path partly changed; Seek keeps a copy for that case.
bool XBobjIndexTag::borrowedPrior() {
    using TFlat = XBobjIndexKey::TFlatKeys;
    TBorrowedPath& b = FBorrowed;
    int d = b.Depth - 1;
    while (d >= 0 && b.Pos[d] <= 0) --d;
    if (d < 0) return false;
    --b.Pos[d];
    // Below, the last entry of each page on the way down, as kept and as it would be loaded.
    for (int k = d + 1; k < b.Depth; ++k) {
        const TFlat::TView parent(b.Flat[k - 1]);
        const int pos = b.Pos[k - 1];
        if (pos >= parent.Count()) return false;
        const int32_t ref = parent.Ref(pos);
        const TxbPageTable::TSlot* slot = FFile->keptFlat(ref, this);
        if (!slot) return false;
        const TFlat::TMirror& m = TFlat::TView(slot->Flat).Mirror();
        // Leaf must be set exactly at the deepest level, so the path keeps its shape.
        if (m.Tag != this || m.PageRef != ref || m.FlatCount > m.Count || m.Count == 0 ||
            m.Leaf != (k == b.Depth - 1) || !AttachedAt(m, &parent.Mirror(), pos, false))
            return false;
        b.Ref[k] = ref;
        b.Page[k] = m.Page;
        b.Flat[k] = slot->Flat;
        b.Pos[k] = m.Count - 1;
    }
    return true;
}

// Moves to the first key under page, skipping empty subtrees; returns false when there is none.
bool XBobjIndexTag::goFirst(XBobjIndexKey& page) {
    page.Pos = 0;
    if (page.IsLeaf()) return page.Count() > 0;
    for (int i = 0; i < page.Count(); ++i) {
        XBobjIndexKey* c = loadChild(page, i, false);
        if (!c) return false;
        if (goFirst(*c)) return true;
    }
    return false;
}

// Moves to the last key under page, skipping empty subtrees. When there is none, Pos is kept at 0
// or above.
bool XBobjIndexTag::goLast(XBobjIndexKey& page) {
    page.Pos = page.Count() - 1;
    if (page.IsLeaf()) return page.Count() > 0;
    for (int i = page.Count() - 1; i >= 0; --i) {
        XBobjIndexKey* c = loadChild(page, i, true);
        if (!c) return false;
        if (goLast(*c)) return true;
    }
    page.Pos = std::max(0, page.Pos);
    return false;
}

// Advances one key in order. A leaf past its last entry reports false with Pos at Count, and its
// parent then moves to its next child, which loadChild opens before its first entry.
bool XBobjIndexTag::goNext(XBobjIndexKey& page) {
    if (page.IsLeaf()) {
        if (page.Pos + 1 < page.Count()) {
            ++page.Pos;
            return true;
        }
        page.Pos = page.Count();
        return false;
    }
    if (page.Count() == 0) return false;
    if (page.Pos < 0) page.Pos = 0;
    if (page.Pos >= page.Count()) page.Pos = page.Count() - 1;
    for (;;) {
        XBobjIndexKey* c = loadChild(page, page.Pos, false);
        if (!c) return false;
        if (goNext(*c)) return true;
        if (page.Pos >= page.Count() - 1) return false;
        ++page.Pos;
    }
}

// Steps back one key in order. A leaf before its first entry reports false with Pos -1, and its
// parent then moves to its previous child, which loadChild opens past its last entry.
bool XBobjIndexTag::goPrior(XBobjIndexKey& page) {
    if (page.IsLeaf()) {
        if (page.Pos > page.Count()) page.Pos = page.Count();
        if (page.Pos - 1 >= 0) {
            --page.Pos;
            return true;
        }
        page.Pos = -1;
        return false;
    }
    if (page.Count() == 0) return false;
    if (page.Pos >= page.Count()) page.Pos = page.Count() - 1;
    if (page.Pos < 0) page.Pos = 0;
    for (;;) {
        XBobjIndexKey* c = loadChild(page, page.Pos, true);
        if (!c) return false;
        if (goPrior(*c)) return true;
        if (page.Pos <= 0) return false;
        --page.Pos;
    }
}

// Copies the key at the borrowed leaf position into FCurKey: from the block, or from the page's
// entry for slots without bytes. Without a borrowed path it reads the loaded leaf instead. The
// entry's Ref is the record number.
bool XBobjIndexTag::takeSeekResult() {
    if (!FBorrowed.Valid) return takeCurrent();
    // The borrowed leaf is still in the store: nothing ran since the seek.
    const int d = FBorrowed.Depth - 1;
    const XBobjIndexKey::TFlatKeys::TView flat(FBorrowed.Flat[d]);
    const int pos = FBorrowed.Pos[d];
    if (!flat.Mirror().Leaf || pos < 0 || pos >= flat.Mirror().Count) return false;
    if (pos >= flat.Count() || flat.Length(pos) < 0) FCurKey = *FBorrowed.Page[d]->Entry(pos);
    else entryFromFlat(flat, pos, FCurKey);
    FCurKey.RecNo = FCurKey.Ref;
    return true;
}

// loadBorrowed runs first, so a borrowed position becomes the loaded path read here.
bool XBobjIndexTag::takeCurrent() {
    loadBorrowed();
    XBobjIndexKey* l = leaf();
    if (!l || l->Pos < 0 || l->Pos >= l->Count()) return false;
    l->CopyEntry(l->Pos, FCurKey);
    FCurKey.RecNo = FCurKey.Ref;
    return true;
}

// After the last entry of page changes, copies the new last key into the parent entry that points
// at page, keeping that entry's Ref. It repeats upwards while the changed entry was also its
// parent's last. The parent entry is found at the parent's Pos when that matches, else by scanning
// for page's number.
void XBobjIndexTag::replaceSeparator(XBobjIndexKey& page) {
    XBobjIndexKey* p = &page;
    while (p->Parent && p->Count() > 0) {
        XBobjIndexKey* par = p->Parent;
        int i = par->Pos;
        if (i < 0 || i >= par->Count() || par->Entry(i)->Ref != p->PageRef)
            for (i = 0; i < par->Count() && par->Entry(i)->Ref != p->PageRef; ++i) {
            }
        if (i >= par->Count()) return;
        XBobjIndexKeyData* e = par->Entry(i);
        const int32_t ref = e->Ref;
        *e = *p->Last();
        e->Ref = ref;
        par->Changed = true;
        if (i != par->Count() - 1) return;
        p = par;
    }
}

// Deletes the entry at Pos. An emptied page other than the root is destroyed by its parent's
// Child.reset, and its parent entry is removed in turn, so page must not be touched after that. An
// emptied root becomes an empty leaf. When the last entry went, the separators above are updated.
void XBobjIndexTag::removeEntry(XBobjIndexKey& page) {
    if (page.Pos < 0 || page.Pos >= page.Count()) return;
    XBobjIndexKeyData* e = page.Entry(page.Pos);
    page.Delete(page.Pos);
    delete e;
    page.Changed = true;
    const bool wasLast = page.Pos == page.Count();
    if (page.Count() == 0 && page.Parent) {
        // An emptied page leaves its parent; the page itself is never reused.
        XBobjIndexKey* par = page.Parent;
        par->Child.reset();
        // Relies on par->Pos still standing on the entry that led to the page.
        removeEntry(*par);
        return;
    }
    if (page.Count() == 0) {
        page.NodeKind = xbkLeaf;
        page.Child.reset();
        page.Pos = 0;
        return;
    }
    if (page.Pos >= page.Count()) page.Pos = page.Count() - 1;
    if (wasLast && page.Parent) replaceSeparator(page);
}

bool XBobjIndexTag::DeleteCurrent() {
    loadBorrowed();
    XBobjIndexKey* l = leaf();
    if (!l || l->Pos < 0 || l->Pos >= l->Count()) return false;
    removeEntry(*l);
    return true;
}

// Moves the first count entries of page into a new page n that comes before it, and inserts n's
// last key into the parent as n's separator, just before page's entry. A root being split first
// gets a new root above it, which takes over the root's page number while the old root moves to a
// new page. The returned page is not on the loaded path, and FSplit makes Flush drop the path.
// Trace: 10 entries at Pos 7 with count 5 leave page 5 entries at Pos 2.
std::unique_ptr<XBobjIndexKey> XBobjIndexTag::splitOff(XBobjIndexKey& page, int count) {
    if (!page.Parent) {
        auto root = std::make_unique<XBobjIndexKey>(this, nullptr);
        root->NodeKind = xbkNewRoot;
        root->PageRef = page.PageRef;
        page.PageRef = FFile->NewPage();
        XBobjIndexKeyData* e = page.Last()->Clone();
        e->Ref = page.PageRef;
        root->Add(e);
        root->Pos = 0;
        root->Changed = true;
        XBobjIndexKey* raw = FRoot.get() == &page ? FRoot.release() : nullptr;
        // Only FRoot has no parent on the loaded path, so a root being split must be FRoot.
        if (!raw) throw EXbError("Index page split outside the loaded path");
        root->Child.reset(raw);
        page.Parent = root.get();
        FRoot = std::move(root);
    }
    auto n = std::make_unique<XBobjIndexKey>(this, page.Parent);
    n->NodeKind = page.IsLeaf() ? xbkLeaf : xbkInteriorPlain;
    n->PageRef = FFile->NewPage();
    for (int i = 0; i < count; ++i) {
        // Entries move by pointer, and their ownership goes with them.
        n->Add(page.Entry(0));
        page.Delete(0);
    }
    page.Pos = std::max(0, page.Pos - count);
    XBobjIndexKeyData* sep = n->Last()->Clone();
    sep->Ref = n->PageRef;
    XBobjIndexKey* par = page.Parent;
    int at = par->Pos;
    if (at < 0 || at >= par->Count() || par->Entry(at)->Ref != page.PageRef)
        for (at = 0; at < par->Count() && par->Entry(at)->Ref != page.PageRef; ++at) {
        }
    if (at >= par->Count()) at = par->Count();
    par->Insert(at, sep);
    // The parent stays on page's entry, now one place further on.
    par->Pos = at + 1;
    par->Changed = true;
    FSplit = true;
    return n;
}

// ---- key maintenance --------------------------------------------------------------------------

bool XBobjIndexTag::AddKey(const XBobjIndexKeyData& key0) {
    // Inserts key0 at its place and stands on it. A unique tag refuses a key that is already
    // present. In record-ordered files the record number places the key among equal ones;
    // otherwise an ascending tag adds it after them. A key past every key goes to the end of the
    // last leaf and leaves FEOF set. During KeyUpdate the root is already prepared.
    if (!FInUpdate && !ensureRoot()) return false;
    if (!FRoot) return false;
    XBobjIndexKeyData key = key0;
    NormalizeKey(key, true);
    FBOF = FEOF = false;
    const bool ordered = FFile->RecordOrdered();
    const int32_t placing = ordered ? key.RecNo : (FDescCompare ? 0 : xbAfterEqual);
    if (FUnique && search(key, -1, -1) == 0) return false;
    const int res = search(key, placing, -1);
    XBobjIndexKey* l = nullptr;
    if (res <= 0) {
        l = leaf();
        if (!l) return false;
    } else {
        goLast(*FRoot);
        l = leaf();
        if (!l) return false;
        l->Pos = l->Count();
    }
    // Keeps the insert position within the leaf.
    const int at = std::clamp(l->Pos, 0, l->Count());
    auto* e = new XBobjIndexKeyData(key);
    e->Ref = key.RecNo;
    l->Insert(at, e);
    l->Pos = at;
    l->Changed = true;
    // A key that became the leaf's last changes the separators above.
    if (at == l->Count() - 1 && l->Parent) replaceSeparator(*l);
    // Stand on the new key: where it was put, or found again after the path was written.
    if (l->Count() > FMaxKeys + 1) {
        Flush();
        if (FRoot) takeCurrent();
        else if (search(key, key.RecNo, -1) == 0) takeCurrent();
    } else {
        takeCurrent();
    }
    if (res > 0) FEOF = true;
    return true;
}

// Brings the tag up to date for record recNo after a write, starting from the pages on disk. An
// appended record only adds its key, and only when the FOR holds. For a changed record, the old
// key is computed from the table's last record image, swapped into the record buffer and put back
// by Restore even if evaluation throws. When the key or the FOR state differs, the old entry is
// deleted and the new key added; otherwise a missing key is added. FKeyChanged tells whether a
// change was made.
bool XBobjIndexTag::KeyUpdate(int32_t recNo, bool appended) {
    XBO_dBaseFld* t = table();
    FKeyChanged = false;
    if (!t || !FKeyHandler) return false;
    // Under the index lock: pages kept before it may have been changed by other programs.
    if (!refreshIfChanged()) freeRoot();
    FInUpdate = true;
    // Done resets FInUpdate on every exit, errors included.
    struct Done {
        XBobjIndexTag* tag;
        ~Done() { tag->FInUpdate = false; }
    } done{this};
    XBobjIndexKeyData newKey;
    bool forOk = false;
    if (!EvaluateKey(newKey, forOk)) return false;
    newKey.RecNo = newKey.Ref = recNo;
    if (appended) {
        if (forOk && ensureRoot()) {
            AddKey(newKey);
            FKeyChanged = true;
        }
    } else {
        XBobjIndexKeyData oldKey;
        bool oldFor = false;
        {
            const int32_t len = t->RecordLength();
            std::vector<uint8_t> saved(t->RecordBuffer(), t->RecordBuffer() + len);
            std::memcpy(t->RecordBuffer(), t->LastRecord(), size_t(len));
            struct Restore {
                XBO_dBaseFld* t;
                std::vector<uint8_t>& saved;
                ~Restore() { std::memcpy(t->RecordBuffer(), saved.data(), saved.size()); }
            } restore{t, saved};
            EvaluateKey(oldKey, oldFor);
        }
        oldKey.RecNo = oldKey.Ref = recNo;
        NormalizeKey(oldKey, true);
        XBobjIndexKeyData probe = newKey;
        NormalizeKey(probe, true);
        if (!ensureRoot()) return false;
        const bool found = oldFor && search(oldKey, recNo, -1) == 0;
        // The keys count as the same only with one type and an exact, not prefix, match.
        const bool same = oldKey.Type() == probe.Type() && Compare(probe, oldKey, -1) == 0;
        if (same && oldFor == forOk) {
            if (forOk && !found) AddKey(newKey);
        } else {
            if (found) DeleteCurrent();
            if (forOk) AddKey(newKey);
            FKeyChanged = true;
        }
    }
    // Other programs see every change at once.
    Release();
    return true;
}

// Throws rsKeyTooLong when the current record's key, if the FOR admits it, is longer than the
// tag's key length.
void XBobjIndexTag::CheckKey() {
    if (!table() || !FKeyHandler) return;
    XBobjIndexKeyData k;
    bool forOk = false;
    if (!EvaluateKey(k, forOk) || !forOk) return;
    NormalizeKey(k, true);
    if (k.Length() > FKeyLength) throw EXbError(rsKeyTooLong);
}

// ---- seek, navigation and range -------------------------------------------------------------

int XBobjIndexTag::rangeCheck() {
    // Tells where FCurKey lies against the range: -1 past the high bound, 1 before the low one, 0
    // inside or with no range. Trace: a partial high "SM" (prefix 0) against "SMITH" compares
    // equal, so the key counts as inside; an exact high puts "SM" before "SMITH", so the key is
    // past. A match on the high bound ends the check unless FCheckLowAtHigh also asks for the low
    // bound.
    if (!FHasLow && !FHasHigh) return 0;
    if (FHasHigh) {
        int c = Compare(FHighKey, FCurKey, FHighPrefix);
        if (c < 0) return -1;
        if (c == 0 && !FCheckLowAtHigh) return 0;
    }
    if (FHasLow) {
        int c = Compare(FLowKey, FCurKey, 0);
        if (c < 0 || (c == 0 && FLowInclusive)) return 0;
        return 1;
    }
    return 0;
}

// Finds key0 and returns its record number, or 0. On a miss the tag stays on the following key
// without FEOF. A match outside the range, or a position past the high bound, sets FEOF. prefix -1
// asks for an exact match when the file wants one and during updates.
int32_t XBobjIndexTag::Seek(const XBobjIndexKeyData& key0) {
    // The exact-match setting is taken from the table before each seek.
    if (XBO_dBaseFld* t = table()) FFile->SetExactMatch(t->ExactKeyMatch());
    FCurKey.RecNo = 0;
    FBOF = FEOF = false;
    // The loaded path stays valid unless another program may have changed the file.
    refreshIfChanged();
    if (!rootKnown() && !ensureRoot()) {
        FEOF = true;
        return 0;
    }
    XBobjIndexKeyData key = key0;
    NormalizeSearchKey(key);
    const int prefix = FFile->ExactMatch() || FInUpdate ? -1 : 0;
    int res;
    if (FDescNavigate && key.RecNo <= 0) {
        // The first in this order of the keys that match is the last of them as stored: the
        // search goes past them and steps back. Not matching, the tag stands on the key that
        // follows in this order, the one stored before.
        res = seekSearch(key, xbAfterEqual, prefix);
        bool on = false;
        if (FBorrowed.Valid) {
            // borrowedLast and borrowedPrior change FBorrowed in place. The copy is put back on
            // failure so ensureRoot can still load that path for the fallback below.
            const TBorrowedPath saved = FBorrowed;
            on = (res > 0 ? borrowedLast() : borrowedPrior()) && takeSeekResult();
            if (!on) FBorrowed = saved;
        }
        if (!on) on = ensureRoot() && (res > 0 ? goLast(*FRoot) : goPrior(*FRoot)) && takeCurrent();
        if (!on) {
            FEOF = true;
            return 0;
        }
        // FCurKey now holds the key stored just before the searched place. It either matches or is
        // the next key in descending order, so res only says match or not.
        res = Compare(key, FCurKey, prefix) == 0 ? 0 : -1;
    } else {
        res = seekSearch(key, key.RecNo > 0 ? key.RecNo : -1, prefix);
    }
    // In the descending case FCurKey was already taken above.
    if (res <= 0 && (FDescNavigate && key.RecNo <= 0 ? true : takeSeekResult())) {
        const int r = rangeCheck();
        if (res == 0 && r == 0) return FCurKey.RecNo;
        if (res == 0 || r < 0) FEOF = true;
        return 0;
    }
    FEOF = true;
    return 0;
}

// Looks key up exactly without moving the tag. The loaded path, the borrowed path, the current
// key, the flags and the exact-match setting are saved and put back by Restore on every exit,
// after the path built by this search is released.
int32_t XBobjIndexTag::SeekWithoutMove(const XBobjIndexKeyData& key) {
    std::unique_ptr<XBobjIndexKey> saved = std::move(FRoot);
    const TBorrowedPath savedBorrowed = FBorrowed;
    FBorrowed.Valid = false;
    const XBobjIndexKeyData savedKey = FCurKey;
    const bool bof = FBOF, eof = FEOF, exact = FFile->ExactMatch();
    struct Restore {
        XBobjIndexTag* t;
        std::unique_ptr<XBobjIndexKey>& saved;
        const TBorrowedPath& borrowed;
        const XBobjIndexKeyData& key;
        bool bof, eof, exact;
        ~Restore() {
            try {
                t->freeRoot();
            } catch (...) {
            }
            t->FRoot = std::move(saved);
            t->FBorrowed = borrowed;
            t->FCurKey = key;
            t->FBOF = bof;
            t->FEOF = eof;
            t->FFile->SetExactMatch(exact);
        }
    } restore{this, saved, savedBorrowed, savedKey, bof, eof, exact};
    XBobjIndexKeyData k = key;
    NormalizeSearchKey(k);
    // Other programs' changes empty the page store before the search.
    if (FFile->PagesChangedByOthers()) FFile->ClearPageCache();
    if (!rootKnown() && !ensureRoot()) return 0;
    if (seekSearch(k, -1, -1) == 0 && takeSeekResult()) return FCurKey.RecNo;
    return 0;
}

// Moves to the first, last, next, prior or current key and returns its record number, or 0 at
// either end. A descending tag swaps first with last and next with prior on the way in, and BOF
// with EOF on the way out. First and last start from fresh pages and obey the range bounds; the
// other moves follow the loaded path.
int32_t XBobjIndexTag::Navigate(int32_t code) {
    if (!ensureRoot()) return 0;
    if (FDescNavigate) {
        if (code == xbnFirst) code = xbnLast;
        else if (code == xbnLast) code = xbnFirst;
        else if (code == xbnNext) code = xbnPrior;
        else if (code == xbnPrior) code = xbnNext;
    }
    FBOF = FEOF = false;
    bool ok = false;
    switch (code) {
        case xbnCurrent: ok = takeCurrent(); break;
        case xbnLast:
            if (!refreshIfChanged()) freeRoot();
            if (!ensureRoot()) return 0;
            if (!FHasHigh || FInUpdate) {
                ok = goLast(*FRoot);
            } else {
                // Searched with xbAfterEqual, the high bound lands after every key that matches
                // it. A result below 0 then stands on the first key past the range, and one step
                // back gives the last key inside.
                const int res = search(FHighKey, xbAfterEqual, FHighPrefix == 0 ? 0 : -1);
                if (res < 0) ok = goPrior(*FRoot);
                else if (res == 0) ok = true;
                else ok = goLast(*FRoot);
            }
            break;
        case xbnFirst:
            if (!refreshIfChanged()) freeRoot();
            if (!ensureRoot()) return 0;
            if (!FHasLow || FInUpdate) {
                ok = goFirst(*FRoot);
            } else {
                const int res = search(FLowKey, -1, 0);
                // The low bound search stands on the first key not below it.
                ok = res <= 0;
            }
            break;
        case xbnPrior: ok = goPrior(*FRoot); break;
        case xbnNext: ok = goNext(*FRoot); break;
        default: break;
    }
    if (ok) ok = takeCurrent();
    if (!ok) {
        if (code == xbnPrior) FBOF = true;
        else if (code == xbnNext) FEOF = true;
        else FBOF = FEOF = true;
    } else {
        const int r = rangeCheck();
        if (r < 0) FEOF = true;
        if (r > 0) FBOF = true;
        // A first or last key outside the range means the range is empty, so both flags are set.
        if ((code == xbnFirst || code == xbnLast) && (FBOF || FEOF)) FBOF = FEOF = true;
    }
    if (FBOF || FEOF) {
        FCurKey.RecNo = 0;
        if (FDescNavigate) std::swap(FBOF, FEOF);
    }
    return FCurKey.RecNo;
}

// Mode 2 only makes sure the root is read. Mode 1 tries to stand on the table's current record by
// computing its key and searching with its record number. Any other mode, or a failure, goes to
// the first key.
void XBobjIndexTag::LoadRoot(int mode) {
    if (!ensureRoot()) return;
    if (mode == 2) return;
    XBO_dBaseFld* t = table();
    if (mode == 1 && FKeyHandler && t && t->RecNum() > 0 && t->RecNum() <= t->RecordCount() &&
        FRoot->Count() > 0) {
        XBobjIndexKeyData k;
        bool forOk;
        if (EvaluateKey(k, forOk)) {
            NormalizeKey(k, true);
            k.RecNo = t->RecNum();
            if (search(k, k.RecNo, -1) == 0 && takeCurrent() && Navigate(xbnCurrent) != 0) return;
        }
    }
    Navigate(xbnFirst);
}

// Reloads and repositions only when the tag stands on another record.
int32_t XBobjIndexTag::Reposition(int32_t recNo) {
    if (FCurKey.RecNo != recNo) {
        if (!refreshIfChanged()) freeRoot();
        LoadRoot(1);
    }
    return FCurKey.RecNo;
}

// A missing, empty or all-blank text bound counts as no bound. partialHigh lets keys that begin
// with the high bound count as inside. The tag then goes to its first key.
void XBobjIndexTag::SetRange(const XBobjIndexKeyData* low, const XBobjIndexKeyData* high, bool partialHigh,
                             bool checkLowAtHigh, bool lowInclusive) {
    FHasLow = FHasHigh = false;
    FHighPrefix = partialHigh ? 0 : -1;
    FCheckLowAtHigh = checkLowAtHigh;
    FLowInclusive = lowInclusive;
    auto blank = [](const XBobjIndexKeyData& k) {
        if (k.Type() != TxbVarType::Text) return false;
        std::string s = k.AsString();
        return s.find_first_not_of(' ') == std::string::npos;
    };
    if (low && low->Length() > 0 && !blank(*low)) {
        FLowKey = *low;
        NormalizeKey(FLowKey, true);
        FHasLow = true;
    }
    if (high && high->Length() > 0 && !blank(*high)) {
        FHighKey = *high;
        NormalizeKey(FHighKey, true);
        FHasHigh = true;
    }
    Navigate(xbnFirst);
}

// ---- XBobjIndexFile -------------------------------------------------------------------------------

XBobjIndexFile::XBobjIndexFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                               std::string_view name, std::string_view extension)
    : FExtension(extension), FTable(table) {
    // The path is resolved as IndexFileName resolves it, and FFileName keeps only its file part.
    const std::string full = IndexFileName(name, extension, table);
    FFileName = fileNamePart(full);
    if (table) FLink = std::make_unique<TxbDBFTableLink>(*table);
    auto disk = std::make_unique<XBO_DiskFile>(full, readWrite || create, shared);
    // With create, the file is made new when force is set or it does not yet exist. Without
    // create, a missing file leaves FDisk null.
    if (create && (force || !disk->Existed())) {
        disk->CreateAndOpen();
    } else if (disk->Existed()) {
        disk->Open();
    } else {
        return;
    }
    if (disk->Closed()) return;
    FDisk = std::move(disk);
    // The lock region follows the table's protocol.
    if (table) SetLockProtocol(table->LockProtocol());
}

// The tags go first, so their releases still write through FDisk before the lock is dropped.
XBobjIndexFile::~XBobjIndexFile() {
    try {
        FTags.clear();
        if (FDisk && FLocked) FDisk->Unlock();
    } catch (...) {
        // A destructor reports nothing further.
    }
}

TxbExpUserLink* XBobjIndexFile::Link() const { return FLink ? &FLink->Link : nullptr; }

XBobjIndexTag* XBobjIndexFile::addTagObject(std::unique_ptr<XBobjIndexTag> tag, int at) {
    XBobjIndexTag* t = tag.get();
    // A position out of range appends the tag.
    if (at < 0 || at > int(FTags.size())) FTags.push_back(std::move(tag));
    else FTags.insert(FTags.begin() + at, std::move(tag));
    return t;
}

// AddTag and DeleteTag do nothing here, and DeleteTag reports false.
void XBobjIndexFile::AddTag(std::string_view, std::string_view, std::string_view, bool, bool) {}
bool XBobjIndexFile::DeleteTag(std::string_view) { return false; }

void XBobjIndexFile::FoundError(int32_t code, int32_t subcode, const std::string& info) {
    ReportEngineError(code, subcode, info);
}

// Reported as xbeIndexCorrupt, with the file name before the fault text.
void XBobjIndexFile::Corrupted(const std::string& fault) {
    // The name as it is on disk.
    FoundError(xbeIndexCorrupt, xbsIndex, (FDisk ? fileNamePart(FDisk->Path()) : FFileName) + ": " + fault);
}

// No page can be allocated here.
int32_t XBobjIndexFile::NewPage() { return -1; }

// Empties the file and starts again with one tag, made by make at the place NewPage gives. An
// empty name uses the file name without its extension.
void XBobjIndexFile::restartWithTag(const std::function<std::unique_ptr<XBobjIndexTag>(int32_t)>& make,
                                    std::string_view name, std::string_view keyExpr, std::string_view forExpr,
                                    bool unique, bool ascending) {
    if (!FDisk) return;
    FTags.clear();
    ClearPageCache();
    FDisk->Truncate(0);
    FNextFree = 0;
    XBobjIndexTag* t = addTagObject(make(NewPage()));
    t->BuildTag(name.empty() ? NameWithoutExtension(FFileName) : std::string(name), keyExpr, unique, ascending,
                forExpr);
}

// Gives the first unit at or past the end of the file, as a unit number or a byte offset: a
// 1000-byte file with 512-byte units gives unit 2 or offset 1024.
int32_t XBobjIndexFile::pageAtEnd(int32_t unitBytes, bool byteOffsets) {
    const int64_t units = (fileSize() + unitBytes - 1) / unitBytes;
    return int32_t(byteOffsets ? units * unitBytes : units);
}

// Hands out FNextFree and moves it on by count units. With byte offsets and 512-byte units, count
// 2 moves it by 1024.
int32_t XBobjIndexFile::takePage(int32_t unitBytes, bool byteOffsets, int32_t count) {
    if (FNextFree < 0) ResetFreePage();
    const int32_t at = FNextFree;
    FNextFree += (byteOffsets ? unitBytes : 1) * count;
    return at;
}
void XBobjIndexFile::ResetFreePage() { FNextFree = -1; }

// A file with the same base name as the table, compared in upper case, becomes the table's
// production index.
void XBobjIndexFile::markProductionIndex() {
    if (!FTable || !FDisk) return;
    if (UpperBytes(NameWithoutExtension(FDisk->NameKey())) == UpperBytes(NameWithoutExtension(FTable->NameKey())))
        FTable->SetProductionIndex(true);
}

// Rebuilds the index into a new file at path. The first RebuildKeeps() bytes are copied over, and
// FDisk points at the new file while Reindex runs with write-behind. Afterwards FDisk is back on
// the original file and the new one is closed. On any failure the new file is removed and the
// error passed on. All tags release their pages and the store is cleared first, since cached pages
// belong to the old file.
void XBobjIndexFile::ReindexInto(const std::string& path) {
    if (!FDisk) return;
    for (auto& t : FTags) t->Release();
    ClearPageCache();
    auto fresh = std::make_unique<XBO_DiskFile>(path, true, false);
    fresh->CreateAndOpen();
    if (fresh->Closed()) throw EXbError(rtl::Format(rsErrorGetting, path.c_str()));
    // What the rebuild keeps of the file comes along as it is on disk.
    const int64_t keep = std::min<int64_t>(FDisk->FileSize(), RebuildKeeps());
    if (keep > 0) {
        std::vector<uint8_t> head(size_t(keep), 0);
        if (FDisk->Read(0, head.data(), int32_t(keep)) != int32_t(keep) ||
            fresh->Write(0, head.data(), int32_t(keep)) != int32_t(keep)) {
            fresh.reset();
            std::remove(path.c_str());
            throw EXbError(rtl::Format(rsErrorGetting, path.c_str()));
        }
    }
    std::swap(FDisk, fresh);
    FNextFree = -1;
    FWriteBehind = true;
    // The guard turns write-behind off on success and on failure alike.
    rtl::ScopeGuard writeBehind([this] { FWriteBehind = false; });
    try {
        Reindex();
        // Gathered blocks go out before the flush, so all of the rebuild reaches the disk.
        flushGathered();
        FDisk->Flush();
    } catch (...) {
        dropGathered();
        FDisk.reset();
        std::remove(path.c_str());
        FDisk = std::move(fresh);
        ClearPageCache();
        throw;
    }
    FRebuildCalls = FDisk->SystemCalls();
    FDisk.reset();
    FDisk = std::move(fresh);
    ClearPageCache();
}

// Gathered blocks are written first, so the size includes them.
int64_t XBobjIndexFile::fileSize() {
    flushGathered();
    return FDisk ? FDisk->FileSize() : 0;
}

// Calls must pair up. Trace of on, on, off, off: only the first on starts gathering, and only the
// last off flushes and frees the buffer. An off with no matching on also flushes. Scrambled tables
// never gather, since gathered blocks skip the block scrambling in WriteBlock.
void XBobjIndexFile::gatherWrites(bool on) {
    // Calls nest: the outermost pair starts and ends the gathering.
    if (on ? FGatherDepth++ > 0 : FGatherDepth > 0 && --FGatherDepth > 0) return;
    if (!on) {
        flushGathered();
        FGathered = {};
    }
    FGathering = on && FDisk && !(FTable && FTable->Encrypted());
    if (FGathering) FGathered.reserve(kGatherBytes + kGatherSlack);
}

// Writes each recorded run at FGatheredAt plus its start. Clear empties the buffer and the runs on
// every exit, including a failed write.
void XBobjIndexFile::flushGathered() {
    if (FGathered.empty()) return;
    // The buffer keeps its room for the next blocks (fresh memory is paid for page by page).
    struct Clear {
        XBobjIndexFile& File;
        ~Clear() {
            File.FGathered.clear();
            File.FGatheredRuns.clear();
        }
    } clear{*this};
    // Only what was written goes out: a gap holds a page whose place was taken but whose
    // bytes come later, and may hold bytes already on the disk.
    for (const auto& [from, to] : FGatheredRuns)
        FDisk->Write(uint32_t(FGatheredAt + from), FGathered.data() + from, int32_t(to - from));
    // A file that is synced at its end starts going to the disk now, while the build goes on.
    if (FWriteBehind) FDisk->WriteBehind(FGatheredAt, int64_t(FGathered.size()));
}

// Trace: with runs [0,100) and [200,300), a new run [100,200) starts the search at [0,100), since
// its end is not below 100. Both runs touch the new one, so a single [0,300) replaces them.
void XBobjIndexFile::addGatheredRun(int64_t from, int64_t to) {
    // Runs stay sorted and apart; the new one swallows those it touches.
    auto first = std::lower_bound(FGatheredRuns.begin(), FGatheredRuns.end(), from,
                                  [](const std::pair<int64_t, int64_t>& r, int64_t v) { return r.second < v; });
    auto last = first;
    while (last != FGatheredRuns.end() && last->first <= to) {
        from = std::min(from, last->first);
        to = std::max(to, last->second);
        ++last;
    }
    first = FGatheredRuns.erase(first, last);
    FGatheredRuns.insert(first, {from, to});
}

// Throws away the gathered blocks unwritten and ends gathering at any depth.
void XBobjIndexFile::dropGathered() {
    FGathering = false;
    FGatherDepth = 0;
    FGathered = {};
    FGatheredRuns.clear();
}

// Reads length bytes at offset into buffer. It refuses negative values and lengths above 32768,
// and returns false on a short read, with the missing bytes zeroed. Gathered blocks are written
// first so the read sees them.
bool XBobjIndexFile::ReadBlock(int32_t offset, void* buffer, int32_t length) {
    if (!FDisk || offset < 0 || length < 0 || length > 32768) return false;
    flushGathered();
    auto* out = static_cast<uint8_t*>(buffer);
    if (FTable && FTable->Encrypted()) {
        // Scrambling runs over whole 512-byte blocks of the file: read those that hold the range.
        const int64_t first = offset / 512 * 512, last = (int64_t(offset) + length + 511) / 512 * 512;
        // Trace: offset 700 and length 100 give first 512 and last 1024; one block is read and
        // unscrambled, and its bytes 188 to 287 are copied out.
        std::vector<uint8_t> blocks(static_cast<size_t>(last - first), 0);
        const int32_t got = FDisk->Read(uint32_t(first), blocks.data(), int32_t(blocks.size()));
        for (size_t at = 0; at < blocks.size(); at += 512)
            ScrambleBuffer(FTable->ReadPassword(), blocks.data() + at, blocks.data() + at, 512);
        std::memcpy(out, blocks.data() + (offset - first), size_t(length));
        const int64_t have = std::max<int64_t>(0, int64_t(got) - (offset - first));
        if (have < length) std::memset(out + have, 0, size_t(length - have));
        return have >= length;
    }
    const int32_t got = FDisk->Read(uint32_t(offset), buffer, length);
    if (got < length) std::memset(out + std::max(got, 0), 0, size_t(length - std::max(got, 0)));
    return got == length;
}

// Writes a page through the gather buffer when gathering, else through whole scrambled blocks for
// a scrambled table, else directly. pagesWritten is told first.
void XBobjIndexFile::WriteBlock(int32_t offset, const void* buffer, int32_t length) {
    if (!FDisk || offset < 0 || length < 0) return;
    pagesWritten(offset, length);
    if (FGathering) {
        // A page before the gathered ones (a branch page whose place a bulk build took early)
        // goes on its own and leaves them gathered.
        if (!FGathered.empty() && int64_t(offset) + length <= FGatheredAt) {
            FDisk->Write(uint32_t(offset), buffer, length);
            return;
        }
        // A block within the gathered ones or after them, within one write's room, joins them.
        if (FGathered.empty() || offset < FGatheredAt ||
            int64_t(offset) + length - FGatheredAt > int64_t(kGatherBytes + kGatherSlack)) {
            flushGathered();
            FGatheredAt = offset;
        }
        // Trace: with 1024 bytes gathered from 4096, a 512-byte page at 6144 goes in at 2048 and
        // the buffer grows to 2560. Bytes 1024 to 2048 stay outside every run and are not written.
        // A page that starts before 4096 but ends after it, or that reaches past the buffer's
        // room, flushes first and starts a new buffer at its offset.
        const size_t at = size_t(offset - FGatheredAt);
        if (at + size_t(length) > FGathered.size()) FGathered.resize(at + size_t(length));
        std::memcpy(FGathered.data() + at, buffer, size_t(length));
        addGatheredRun(int64_t(at), int64_t(at) + length);
        // Reaching kGatherBytes sends the buffer out at once.
        if (FGathered.size() >= kGatherBytes) flushGathered();
        return;
    }
    if (FTable && FTable->Encrypted()) {
        const int64_t first = offset / 512 * 512, last = (int64_t(offset) + length + 511) / 512 * 512;
        std::vector<uint8_t> blocks(static_cast<size_t>(last - first), 0);
        // A page that does not cover whole blocks needs the old bytes of its first and last
        // blocks.
        if (first != offset || last != int64_t(offset) + length) {
            // A partial block keeps the rest of its bytes.
            const int32_t got = FDisk->Read(uint32_t(first), blocks.data(), int32_t(blocks.size()));
            // Only complete blocks that were read are unscrambled; past the end of the file the
            // zeros stay.
            for (int64_t at = 0; at + 512 <= got; at += 512)
                ScrambleBuffer(FTable->ReadPassword(), blocks.data() + at, blocks.data() + at, 512);
        }
        std::memcpy(blocks.data() + (offset - first), buffer, size_t(length));
        for (size_t at = 0; at < blocks.size(); at += 512)
            ScrambleBuffer(FTable->WritePassword(), blocks.data() + at, blocks.data() + at, 512);
        // Blocks past the old end are written whole; the file grows by whole blocks.
        FDisk->Write(uint32_t(first), blocks.data(), int32_t(blocks.size()));
        return;
    }
    FDisk->Write(uint32_t(offset), buffer, length);
}

void XBobjIndexFile::Reindex() {}

// The name without its extension gets FExtension. A name without a folder stays in this file's
// folder.
void XBobjIndexFile::Rename(std::string_view newName) {
    if (!FDisk) return;
    // The new name's folder, or this file's own when the name has none.
    const std::string name(newName);
    const size_t cut = name.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    if (dir.empty()) {
        const std::string& own = FDisk->Path();
        const size_t slash = own.find_last_of('/');
        if (slash != std::string::npos) dir = own.substr(0, slash + 1);
    }
    FDisk->Rename(dir + NameWithoutExtension(name) + FExtension);
    FFileName = fileNamePart(FDisk->Path());
}

// Refreshes pages and marks the next free page as unknown, so takePage works it out again; then
// every tag is updated for the record.
void XBobjIndexFile::KeyUpdate(int32_t recNo, bool appended) {
    RefreshPages();
    FNextFree = -1;
    for (auto& t : FTags) t->KeyUpdate(recNo, appended);
}

bool XBobjIndexFile::ChangedByOthers() { return false; }

// Stores the offsets that LockIndex uses for the protocol.
void XBobjIndexFile::SetLockProtocol(TxbLokProtocol protocol) {
    FProtocol = protocol;
    switch (protocol) {
        case TxbLokProtocol::DB4Lock: FLock = {0x40000000u, 0xEFFFFFFFu, 0xB0000000u}; break;
        case TxbLokProtocol::ClipLock: FLock = {1000000000u, 1000000000u, 1000000000u}; break;
        default: FLock = {0x40000000u, 0x7FFFFFFEu, 0x3FFFFFFFu}; break;
    }
}

// Rewrites the file from the read password's scrambling to the write password's, one whole
// 512-byte block at a time. A last partial block is left as it is, and a short read stops the
// pass.
void XBobjIndexFile::Rescramble() {
    if (!FDisk || !FTable) return;
    ClearPageCache();
    const int64_t size = fileSize();
    uint8_t block[512], out[512];
    for (int64_t at = 0; at + 512 <= size; at += 512) {
        if (FDisk->Read(uint32_t(at), block, 512) != 512) break;
        ScrambleBuffer(FTable->ReadPassword(), block, block, 512);
        ScrambleBuffer(FTable->WritePassword(), block, out, 512);
        FDisk->Write(uint32_t(at), out, 512);
    }
}

// An unshared file needs no lock. The locked region depends on the protocol: two bytes from one
// below the record base for DB4Lock, one byte at the file base for ClipLock, and one byte below
// the record base otherwise. Throws rsLockError when WaitForLock gives up.
bool XBobjIndexFile::LockIndex() {
    if (!FDisk) return false;
    if (!FDisk->Shared()) return true;
    uint32_t offset = 0, length = 1;
    switch (FProtocol) {
        case TxbLokProtocol::DB4Lock: offset = FLock.RecordBase - 1; length = 2; break;
        case TxbLokProtocol::ClipLock: offset = FLock.FileBase; break;
        default: offset = FLock.RecordBase - 1; break;
    }
    if (!WaitForLock([&] { return FDisk->LockRegion(offset, length); })) {
        throw EXbError(rtl::Format(rsLockError, std::to_string(FDisk->LastError()).c_str(), FFileName.c_str()));
    }
    FLocked = true;
    return true;
}

void XBobjIndexFile::CheckKeys() {
    for (auto& t : FTags) t->CheckKey();
}

// FLocked stays set while the disk still holds other locks.
void XBobjIndexFile::UnlockIndex() {
    if (FDisk && FLocked) {
        FDisk->Unlock();
        FLocked = FDisk->LockCount() > 0;
    }
}

// The name is trimmed and compared in upper case.
XBobjIndexTag* XBobjIndexFile::TagByName(std::string_view name) const {
    const std::string n = UpperBytes(trimmed(name));
    for (const auto& t : FTags)
        if (UpperBytes(t->Name()) == n) return t.get();
    return nullptr;
}

XBobjIndexTag* XBobjIndexFile::TagByNumber(int n) const {
    return n >= 0 && n < int(FTags.size()) ? FTags[size_t(n)].get() : nullptr;
}

// Only file-name parts are compared, in upper case, so folders do not count.
bool XBobjIndexFile::SameFile(std::string_view fullName) const {
    return UpperBytes(fileNamePart(fullName)) == UpperBytes(FFileName);
}

void XBobjIndexFile::ReleaseAll() {
    for (auto& t : FTags) t->Release();
}

}  // namespace xbase
