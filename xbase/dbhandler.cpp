/*
 * Extends the field-level table class with index files, a record filter, ordered navigation and
 * whole-table jobs such as reindexing, searching and changing the password. Index files sit in the
 * FIndexes slots. FProduction marks slots whose files CloseIndexes must keep open. FOrder points
 * at one tag inside one of those files and drives GetRec, Skip, Find and scopes. Writes go through
 * Append and PutRec, which lock every index and check keys before the base write; an xbeAfterWrite
 * event then reaches keepIndexes, which updates keys, the filter bitmap and the position. Reindex
 * and SetPassword write "$" copies beside each file and rename them over the originals only once
 * every copy is complete.
 */
#include "xbase/dbhandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/sysutils.h"
#include "xbase/cdx.h"
#include "xbase/expression_dbf.h"
#include "xbase/mdx.h"
#include "xbase/memo.h"
#include "xbase/ndx.h"
#include "xbase/ntx.h"

namespace xbase {

namespace {

// Returns the extension with its dot, upper-cased, or an empty string when no dot follows the last
// ':', '\' or '/'; e.g. "a/b.cdx" gives ".CDX" and "dir.v1/tab" gives "".
std::string extensionOf(const std::string& name) {
    const size_t slash = name.find_last_of(":\\/");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return UpperBytes(name.substr(dot));
}

// The copy's name: the base name with "$" added, the extension kept.
std::string copyName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    // Only '/' counts as a separator here; e.g. "/data/t.dbf" becomes "/data/t$.dbf" and
    // "/data.x/t" becomes "/data.x/t$".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "$";
    return path.substr(0, dot) + "$" + path.substr(dot);
}

// The names of the entries in folder dir that are base with one of the extensions, without
// regard to case, one per extension (none where there is no such entry): base in its own case
// first, then the extension in the case the table's has.
std::vector<std::string> namesInFolder(const std::string& dir, const std::string& base,
                                       const std::vector<std::string>& extensions, bool lowerExtension) {
    // One candidate and score per extension. A score of -1 lets any matching entry beat an empty
    // slot.
    std::vector<std::string> best(extensions.size());
    std::vector<int> bestScore(extensions.size(), -1);
    std::vector<std::string> preferred = extensions;
    if (lowerExtension)
        for (std::string& ext : preferred) ext = rtl::LowerCase(ext);
    // An empty dir means the current folder. A folder that cannot be opened yields all-empty
    // names.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return best;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // An entry no longer than base cannot carry an extension. The prefix is compared without
        // regard to case.
        if (name.size() <= base.size() || !rtl::SameText(name.substr(0, base.size()), base)) continue;
        const std::string ext = name.substr(base.size());
        for (size_t i = 0; i < extensions.size(); ++i) {
            if (!rtl::SameText(ext, extensions[i])) continue;
            // Exact case of base is worth 2 and the preferred extension case 1; e.g. base "Cust",
            // ".CDX", lowerExtension on: "CUST.cdx" scores 1, "Cust.CDX" 2 and "Cust.cdx" 3. On
            // equal scores the byte-wise smaller name wins, so the outcome does not depend on
            // readdir order.
            const int score = (name.compare(0, base.size(), base) == 0 ? 2 : 0) + (ext == preferred[i] ? 1 : 0);
            if (score > bestScore[i] || (score == bestScore[i] && name < best[i])) {
                best[i] = name;
                bestScore[i] = score;
            }
        }
    }
    ::closedir(d);
    return best;
}

// Header flag bit that ProductionIndexFiles requires before it looks for any production index
// file.
constexpr uint8_t kProductionIndexFlag = 1;

}  // namespace

XBO_dBHandler::XBO_dBHandler(std::string_view fileName, bool readWrite, bool shared, std::string_view password)
    : XBO_dBaseFld(fileName, password, readWrite, shared) {}

// CloseIndexes keeps production slots, so FProduction is cleared and every slot reset to release
// those files too. Exceptions are swallowed so destruction cannot throw.
XBO_dBHandler::~XBO_dBHandler() {
    try {
        CloseIndexes();
        FProduction.fill(false);
        for (auto& f : FIndexes) f.reset();
    } catch (...) {
        // A destructor reports nothing further.
    }
}

// Callers number slots from 1, FIndexes from 0; a slot outside 1..MaxIndexFiles gives nullptr.
XBobjIndexFile* XBO_dBHandler::IndexFile(int slot) const {
    return slot >= 1 && slot <= MaxIndexFiles ? FIndexes[size_t(slot - 1)].get() : nullptr;
}

bool XBO_dBHandler::HasIndex() {
    for (auto& f : FIndexes)
        if (f) return true;
    return false;
}

// Picks the index class by extension; any other extension returns null. A returned object may be
// unopened, and callers check Opened() and ask Refused() why. Only an opened file takes the
// table's lock protocol.
std::unique_ptr<XBobjIndexFile> XBO_dBHandler::openIndexFile(const std::string& name) {
    const std::string ext = extensionOf(name);
    std::unique_ptr<XBobjIndexFile> f;
    const bool rw = ReadWrite();
    const bool sh = Shared();
    if (ext == ".CDX") f = std::make_unique<XBobjCDXFile>(this, false, false, rw, sh, name);
    else if (ext == ".NTX") f = std::make_unique<XBobjNTXFile>(this, false, false, rw, sh, name);
    else if (ext == ".MDX") f = std::make_unique<XBobjMDXFile>(this, false, false, rw, sh, name);
    else if (ext == ".NDX") f = std::make_unique<XBobjNDXFile>(this, false, false, rw, sh, name);
    if (f && f->Opened()) f->SetLockProtocol(LockProtocol());
    return f;
}

// Returns the 0-based index of the first empty slot, or -1 when every slot holds a file.
int XBO_dBHandler::freeSlot() const {
    for (size_t i = 0; i < FIndexes.size(); ++i)
        if (!FIndexes[i]) return int(i);
    return -1;
}

// Resolves the name with ".NDX" as the default extension. Results: -1 when the same file is
// already in a slot (reported to no one), 0 when placed, 4 when no slot is free, xbsIndex when the
// file was refused and 2 when it could not be opened. Each nonzero code except -1 also goes to
// FoundError.
int32_t XBO_dBHandler::OpenIndex(std::string_view name0) {
    std::string name = IndexFileName(name0, ".NDX", this);
    for (auto& f : FIndexes)
        if (f && f->SameFile(name)) return -1;
    std::unique_ptr<XBobjIndexFile> f = openIndexFile(name);
    if (f && f->Opened()) {
        if (const int slot = freeSlot(); slot >= 0) {
            FIndexes[size_t(slot)] = std::move(f);
            return 0;
        }
        // Every slot taken.
        FoundError(4, xbsNone, name.c_str());
        return 4;
    }
    // Refused separates a file that opened but was not accepted from one that could not be opened
    // at all.
    const int32_t code = f && f->Refused() ? xbsIndex : 2;
    FoundError(code, xbsNone, name.c_str());
    return code;
}

// Drops the current order and every non-production index, then opens each listed file in turn.
int32_t XBO_dBHandler::OpenIndexList(std::string_view list, std::string_view tagName) {
    CloseIndexes();
    std::string s(list);
    while (!s.empty() && (s.back() == ' ' || s.back() == ',' || s.back() == ';')) s.pop_back();
    std::vector<std::string> names;
    std::string cur;
    bool quoted = false;
    // A quote toggles a mode in which spaces, commas and semicolons belong to the name; the quotes
    // themselves are dropped. E.g. a.ndx, "my idx.ndx";b gives a.ndx, my idx.ndx and b.
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ' ' || c == ',' || c == ';')) {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.empty()) names.push_back(cur);
    // An empty list opens nothing and returns 1.
    if (names.empty()) return 1;
    for (const std::string& n : names) {
        const int32_t r = OpenIndex(n);
        // Stops at the first failure; files opened before it stay in their slots.
        if (r != 0) return r;
    }
    // SetOrder throws when a non-empty tagName matches no tag; an empty one leaves natural order.
    SetOrder(tagName, true);
    return 0;
}

void XBO_dBHandler::CloseIndexes() {
    // The order's range is cleared and its pages released before any slot is reset, so FOrder
    // never points into a freed file.
    if (FOrder) {
        // Its file may stay open (the production index): it keeps no range and no pages.
        FOrder->SetRange(nullptr, nullptr, false, false, false);
        FOrder->Release();
    }
    FOrder = nullptr;
    for (size_t i = 0; i < FIndexes.size(); ++i)
        if (!FProduction[i]) FIndexes[i].reset();
}

// Returns full paths of production index files found beside the table, none unless the header flag
// is set.
std::vector<std::string> XBO_dBHandler::ProductionIndexFiles() const {
    if (!(HeaderFlags() & kProductionIndexFlag)) return {};
    // dBase IV and FoxPro both write tables without memo fields as version 0x03.
    std::vector<std::string> extensions;
    // xbvDBase3Memo and xbvDBase4Memo skip .CDX, xbvVisualFoxPro and xbvFoxProMemo skip .MDX; any
    // other version looks for both.
    if (FOpenedVersion != xbvDBase3Memo && FOpenedVersion != xbvDBase4Memo) extensions.push_back(".CDX");
    if (FOpenedVersion != xbvVisualFoxPro && FOpenedVersion != xbvFoxProMemo) extensions.push_back(".MDX");
    const std::string dir = rtl::ExtractFilePath(FPath);
    const std::string file = rtl::ExtractFileName(FPath);
    const std::string base = rtl::ChangeFileExt(file, "");
    const std::string tableExt = rtl::ExtractFileExt(file);
    // A lower-case letter in the table's extension makes the lower-case index extension preferred;
    // e.g. "cust.dbf" prefers "cust.cdx" to "cust.CDX".
    const bool lower = std::any_of(tableExt.begin(), tableExt.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::vector<std::string> out;
    // Extensions with no entry come back empty and are skipped; the table's folder is put back in
    // front of each name.
    for (const std::string& name : namesInFolder(dir, base, extensions, lower))
        if (!name.empty()) out.push_back(dir + name);
    return out;
}

// True only for a file that is both open in a slot and marked production.
bool XBO_dBHandler::HoldsProductionIndex(std::string_view name) const {
    const std::string full = IndexFileName(name, ".NDX", this);
    for (size_t i = 0; i < FIndexes.size(); ++i)
        if (FProduction[i] && FIndexes[i] && FIndexes[i]->SameFile(full)) return true;
    return false;
}

// All-or-nothing: files are opened into a local list and moved into slots only after every one has
// passed. The first unusable file throws, and files opened so far are destroyed with the local
// list.
void XBO_dBHandler::OpenProductionIndex() {
    const std::vector<std::string> files = ProductionIndexFiles();
    std::vector<std::unique_ptr<XBobjIndexFile>> opened;
    for (const std::string& path : files) {
        bool held = false;
        for (size_t i = 0; i < FIndexes.size(); ++i)
            if (FIndexes[i] && FIndexes[i]->SameFile(path)) held = FProduction[i] = true;
        if (held) continue;
        std::string why;
        struct stat st{};
        // A file too short for its header holds no index: opening it would write a new, empty
        // one over it.
        const int64_t least = extensionOf(path) == ".CDX" ? 513 : 512;
        // A missing file, a non-regular file or one under the size limit all count as damaged.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < least) {
            why = rsIndexDamaged;
        } else {
            try {
                std::unique_ptr<XBobjIndexFile> f = openIndexFile(path);
                if (f && f->Opened()) {
                    // Every tag must be maintainable. The first that is not stops the check, and
                    // the message depends on whether its key compiled.
                    for (int i = 0; i < f->TagCount() && why.empty(); ++i) {
                        const XBobjIndexTag* tag = f->TagByNumber(i);
                        if (!tag->Maintainable())
                            why = rtl::Format(tag->KeyCompiled() ? rsIndexForUnknown : rsIndexKeyUnknown, tag->Name().c_str());
                    }
                    if (why.empty()) opened.push_back(std::move(f));
                } else {
                    why = f && f->Refused() ? rsIndexDamaged : rsIndexNotOpened;
                }
            } catch (const std::exception& e) {
                // Exceptions from opening become the reason text, so every failure throws the same
                // message form.
                why = e.what();
            }
        }
        if (!why.empty()) throw EXbError(rtl::Format(rsProductionIndexUnusable, path.c_str(), why.c_str()));
    }
    // If slots run out partway, files already placed stay in their slots, marked production.
    for (auto& f : opened) {
        const int slot = freeSlot();
        if (slot < 0) throw EXbError(rtl::Format(rsProductionIndexUnusable, f->Disk()->Path().c_str(), rsIndexNotOpened));
        FIndexes[size_t(slot)] = std::move(f);
        FProduction[size_t(slot)] = true;
    }
}

// Numbers tags from 1 across all open files in slot order; e.g. with files of 3 and 2 tags, n=4
// gives the second file's tag 0. Zero, negative or too large n gives nullptr.
XBobjIndexTag* XBO_dBHandler::TagByNumber(int n) const {
    if (n <= 0) return nullptr;
    for (const auto& f : FIndexes) {
        if (!f) continue;
        if (n <= f->TagCount()) return f->TagByNumber(n - 1);
        n -= f->TagCount();
    }
    return nullptr;
}

// Blanks are trimmed from both ends of tagName. An empty name returns to natural order with
// read-ahead on. Otherwise the first slot whose file has the tag wins and its 1-based slot is
// returned. No match throws, and the old order stays in force.
int32_t XBO_dBHandler::SetOrder(std::string_view tagName, bool keepPosition) {
    std::string name(tagName);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty()) {
        if (FOrder) {
            FOrder->SetRange(nullptr, nullptr, false, false, false);
            FOrder->Release();
        }
        FOrder = nullptr;
        FReadAhead = true;
        if (!keepPosition) GetRec(xbgFirst);
        return 0;
    }
    for (int slot = 1; slot <= MaxIndexFiles; ++slot) {
        XBobjIndexFile* f = IndexFile(slot);
        if (!f) continue;
        if (XBobjIndexTag* t = f->TagByName(name)) {
            if (FOrder) {
                FOrder->SetRange(nullptr, nullptr, false, false, false);
                FOrder->Release();
            }
            FReadAhead = false;
            FOrder = t;
            t->LoadRoot(1);
            // The current record is kept only when it is a valid record number; otherwise the new
            // order starts at its first record.
            if (keepPosition && FRecNum > 0 && FRecNum <= FRecordCount) GetRec(FRecNum);
            else GetRec(xbgFirst);
            return slot;
        }
    }
    throw EXbError(rtl::Format(rsNoIndexTag, std::string(tagName).c_str()));
}

// Locks files in slot order. If one lock throws, the files locked before it are unlocked and the
// exception goes on; otherwise returns true.
bool XBO_dBHandler::LockIndexes() {
    int locked = 0;
    try {
        for (auto& f : FIndexes) {
            if (!f) continue;
            f->LockIndex();
            ++locked;
        }
    } catch (...) {
        for (auto& f : FIndexes) {
            // locked counts down, so only the first locked non-empty slots, those locked before
            // the throw, are unlocked.
            if (!f || locked-- <= 0) continue;
            f->UnlockIndex();
        }
        throw;
    }
    return true;
}

void XBO_dBHandler::UnlockIndexes() {
    for (auto& f : FIndexes)
        if (f) f->UnlockIndex();
}

// The Done guard clears FAppending and unlocks the indexes even when the append throws, with
// unlock errors swallowed.
void XBO_dBHandler::Append() {
    LockIndexes();
    struct Done {
        XBO_dBHandler* h;
        ~Done() {
            h->FAppending = false;
            try {
                h->UnlockIndexes();
            } catch (...) {
            }
        }
    } done{this};
    checkKeys();
    // Set after checkKeys so that an xbeAfterWrite event during the base append passes appended as
    // true to keepIndexes.
    FAppending = true;
    XBO_dBaseFld::Append();
}

void XBO_dBHandler::PutRec(int32_t n) {
    // A record number outside 1..FRecordCount, or the append mode, turns the write into an append.
    if (n > FRecordCount || n <= 0 || FMode == xbmAppending) {
        Append();
        return;
    }
    LockIndexes();
    struct Done {
        XBO_dBHandler* h;
        ~Done() {
            try {
                h->UnlockIndexes();
            } catch (...) {
            }
        }
    } done{this};
    checkKeys();
    XBO_dBaseFld::PutRec(n);
}

void XBO_dBHandler::checkKeys() {
    // A key that cannot be made fails here, before the table or any index changed.
    for (auto& f : FIndexes)
        if (f) f->CheckKeys();
}

// No filter or no compiled tree means every record passes; a null or non-boolean result counts as
// failing.
bool XBO_dBHandler::filterValue() {
    if (!FFilter || !FFilter->Tree()) return true;
    TxbExpValue* v = FFilter->Evaluate();
    return v && v->Type == xbtBoolean && v->Boolean;
}

// Runs after each write: sets or clears the record's bitmap bit, updates the record's key in every
// open index, then moves the order to the record. Without an active filter, an appended or last
// record also sets EOF and record 1 sets BOF.
void XBO_dBHandler::keepIndexes(int32_t n, bool appended) {
    if (FFilter && FBitmap) FBitmap->Change(n, filterValue() ? TxbHugeSet::hsSet : TxbHugeSet::hsClear);
    for (auto& f : FIndexes)
        if (f) f->KeyUpdate(n, appended);
    if (FOrder) {
        FOrder->Reposition(n);
        FEOF = FOrder->IsEOF();
        FBOF = FOrder->IsBOF();
        if (!FFilterActive) {
            if (appended || n == FRecordCount) FEOF = true;
            if (n == 1) FBOF = true;
        }
    }
}

bool XBO_dBHandler::RecordEvent(int32_t event, int32_t n) {
    const bool r = XBO_dBaseFld::RecordEvent(event, n);
    // While walkFilter reads the table (FInWalk), after-write events leave indexes and bitmap
    // alone.
    if (event == xbeAfterWrite && !FInWalk) keepIndexes(n, FAppending);
    // A table flush also flushes each index file's disk.
    if (event == xbeFlushed)
        for (auto& f : FIndexes)
            if (f && f->Disk()) f->Disk()->Flush();
    return r;
}

void XBO_dBHandler::SetLockProtocol(TxbLokProtocol protocol) {
    XBO_dBaseFld::SetLockProtocol(protocol);
    for (auto& f : FIndexes)
        if (f) f->SetLockProtocol(protocol);
}

// The table's base name is taken before the rename; only index files with that same base, compared
// upper-cased, follow it to the new name.
void XBO_dBHandler::Rename(std::string_view newName) {
    const std::string oldBase = UpperBytes(NameWithoutExtension(baseName()));
    XBO_dBaseFld::Rename(newName);
    for (auto& f : FIndexes)
        if (f && UpperBytes(NameWithoutExtension(f->FileName())) == oldBase) f->Rename(newName);
}

// Returns the next or previous record with its bit set, within 1..HighestRecord, or 0 with EOF or
// BOF set. E.g. bits {2,5} and FRecNum=2: xbgNext gives 5, and from 5 it gives 0 with EOF.
int32_t XBO_dBHandler::bitmapScan(int32_t code) {
    const int32_t high = FBitmap->HighestRecord();
    if (high <= 0) {
        FEOF = FBOF = true;
        return 0;
    }
    if (code == xbgFirst || code == xbgNext) {
        for (int32_t r = code == xbgFirst ? 1 : FRecNum + 1; r <= high; ++r)
            if (FBitmap->Test(r)) return r;
        FEOF = true;
        return 0;
    }
    for (int32_t r = code == xbgLast ? high : FRecNum - 1; r >= 1; --r)
        if (FBitmap->Test(r)) return r;
    FBOF = true;
    return 0;
}

void XBO_dBHandler::GetRec(int32_t code) {
    // Outside the normal mode the base class reads without order, filter or skipping.
    if (FMode != xbmNormal) {
        XBO_dBaseFld::GetRec(code);
        return;
    }
    FEOF = FBOF = false;
    // The direction to continue in when a record is passed over: first and reread go forward, last
    // goes backward; e.g. xbgLast landing on a deleted record goes on with xbgPrevious.
    const int32_t follow = (code == xbgReread || code == xbgFirst) ? xbgNext : (code == xbgLast ? xbgPrevious : code);
    for (int guard = 0;; ++guard) {
        // Negative codes are moves; positive codes are record numbers, read once without skipping.
        const bool navigation = code < 0;
        int32_t rec = -1;
        if (FOrder && navigation) {
            rec = FOrder->Navigate(code);
            FEOF = FOrder->IsEOF();
            FBOF = FOrder->IsBOF();
            // With an order and an active filter, steps along the order until a record with its
            // bitmap bit set, or an end, is reached.
            while (FFilterActive && rec > 0 && !FEOF && !FBOF && !FBitmap->Test(rec)) {
                rec = FOrder->Navigate(follow);
                FEOF = FOrder->IsEOF();
                FBOF = FOrder->IsBOF();
            }
        } else if (FFilterActive && navigation && code != xbgReread) {
            rec = bitmapScan(code);
        } else {
            XBO_dBaseFld::GetRec(code);
            rec = FEOF || FBOF ? 0 : FRecNum;
        }
        if (FEOF || FBOF) break;
        // A record number outside the table leaves a blank record buffer.
        if (rec <= 0 || rec > FRecordCount) {
            BlankRecord();
            break;
        }
        // The base reads the record unless the base read already fetched it.
        if (rec != FRecNum || FOrder || FFilterActive) {
            XBO_dBaseFld::GetRec(rec);
            if (FEOF || FBOF) break;
        }
        if (!navigation) break;
        // A move stops on a record that is visible and either not deleted or shown deleted;
        // otherwise it goes on in the follow direction.
        if ((!RecordDeleted() || FShowDeleted) && RecordVisible()) break;
        code = follow;
        // Bounds the loop by the record count, so a table with no visible record still ends.
        if (guard > FRecordCount + 1) break;
    }
    // Under ClipLock, index locks are released after each read.
    if (LockProtocol() == TxbLokProtocol::ClipLock) UnlockIndexes();
}

// n=0 rereads the current record.
void XBO_dBHandler::Skip(int32_t n) {
    if (n == 0) {
        GetRec(xbgReread);
        return;
    }
    // Fast path with no filter and deleted records shown: steps the order n times, or adds n to
    // the record number. Running out lands on the last or first record and sets EOF or BOF.
    if (!FFiltered && FShowDeleted) {
        bool ranOut = false;
        int32_t target;
        if (FOrder) {
            target = 0;
            for (int32_t i = 0; i < std::abs(n); ++i) {
                const int32_t r = FOrder->Navigate(n > 0 ? xbnNext : xbnPrior);
                if (r <= 0) {
                    ranOut = true;
                    target = FOrder->Navigate(n > 0 ? xbnLast : xbnFirst);
                    break;
                }
                target = r;
            }
        } else {
            const int64_t t = int64_t(FRecNum) + n;
            // E.g. FRecNum=8, 10 records, n=5: t=13, target 10, ranOut, so EOF is set on record
            // 10.
            target = int32_t(std::clamp<int64_t>(t, 1, std::max(FRecordCount, 1)));
            ranOut = t < 1 || t > FRecordCount;
        }
        if (target > 0) XBO_dBaseFld::GetRec(target);
        if (ranOut) {
            if (n > 0) FEOF = true;
            else FBOF = true;
        }
        return;
    }
    // Otherwise one GetRec per step, so filtered-out and hidden deleted records are skipped.
    for (int32_t i = 0; i < std::abs(n); ++i) {
        GetRec(n > 0 ? xbgNext : xbgPrevious);
        if (FEOF || FBOF) break;
    }
}

bool XBO_dBHandler::Find(std::string_view keyText) {
    FFound = false;
    // An empty table rereads its header once before giving up.
    if (FRecordCount == 0) {
        ReadHeader();
        if (FRecordCount == 0) return false;
    }
    const bool clip = LockProtocol() == TxbLokProtocol::ClipLock;
    if (clip) LockIndexes();
    struct Done {
        XBO_dBHandler* h;
        bool clip;
        ~Done() {
            if (clip) try {
                    h->UnlockIndexes();
                } catch (...) {
                }
        }
    } done{this, clip};
    // Without an order nothing can be sought: the last record is read and EOF set.
    if (!FOrder) {
        GetRec(xbgLast);
        FEOF = true;
        return false;
    }
    XBobjIndexKeyData key;
    key.SetText(keyText);
    // RecNo -1 makes the seek use the key text alone.
    key.RecNo = -1;
    const int32_t rec = FOrder->Seek(key);
    if (rec < 1) {
        GetRec(xbgLast);
        FEOF = true;
        return false;
    }
    XBO_dBaseFld::GetRec(rec);
    while (!FEOF && ((RecordDeleted() && !FShowDeleted) || !RecordVisible())) Skip(1);
    if (FEOF) return false;
    XBobjIndexKeyData search;
    search.SetText(keyText);
    FOrder->NormalizeSearchKey(search);
    const XBobjIndexKeyData& cur = FOrder->CurrentKey();
    // Compared first with -1 and, when ExactKeyMatch is off, again with 0; either zero result
    // counts as found.
    const int c = FOrder->Compare(search, cur, -1);
    if (c == 0) {
        FFound = true;
    } else if (!ExactKeyMatch() && FOrder->Compare(search, cur, 0) == 0) {
        FFound = true;
    }
    // A miss always ends on the last record with EOF set.
    if (!FFound) {
        GetRec(xbgLast);
        FEOF = true;
    }
    return FFound;
}

// Seeks in the first open file that has the named tag, leaving the current position and order as
// they were. Returns -1 when no file has the tag; the Done guard unlocks under ClipLock when the
// seek returns.
int32_t XBO_dBHandler::FindInTag(std::string_view tagName, std::string_view keyText) {
    const bool clip = LockProtocol() == TxbLokProtocol::ClipLock;
    for (auto& f : FIndexes) {
        if (!f) continue;
        XBobjIndexTag* t = f->TagByName(tagName);
        if (!t) continue;
        if (clip) LockIndexes();
        struct Done {
            XBO_dBHandler* h;
            bool clip;
            ~Done() {
                if (clip) try {
                        h->UnlockIndexes();
                    } catch (...) {
                    }
            }
        } done{this, clip};
        XBobjIndexKeyData key;
        key.SetText(keyText);
        key.RecNo = -1;
        return t->SeekWithoutMove(key);
    }
    return -1;
}

// Does nothing without an order. Both keys are cut to 256 bytes, the range is set on the order and
// the first record in it is read; landing at BOF leaves a blank record.
void XBO_dBHandler::SetScope(std::string_view low, std::string_view high, bool partialHigh, bool checkLowAtHigh,
                             bool lowInclusive) {
    if (!FOrder) return;
    XBobjIndexKeyData lo, hi;
    lo.SetText(low.substr(0, 256));
    hi.SetText(high.substr(0, 256));
    FOrder->SetRange(&lo, &hi, partialHigh, checkLowAtHigh, lowInclusive);
    GetRec(xbgFirst);
    if (FBOF) BlankRecord();
}

// Only the order's range is cleared; the current record stays.
void XBO_dBHandler::ClearScope() {
    if (FOrder) FOrder->SetRange(nullptr, nullptr, false, false, false);
}

// Sets the bitmap bit of each record that passes the filter, reading records 1..FRecordCount in
// natural order. The filter is switched off and FInWalk set for the walk; the Restore guard brings
// back both flags and the old record, even when a read throws.
void XBO_dBHandler::walkFilter() {
    const int32_t old = FRecNum;
    const bool active = FFilterActive;
    FFilterActive = false;
    FBitmap->Clear();
    FInWalk = true;
    struct Restore {
        XBO_dBHandler* h;
        int32_t old;
        bool active;
        ~Restore() {
            h->FInWalk = false;
            h->FFilterActive = active;
            try {
                if (old > 0 && old <= h->FRecordCount) h->XBO_dBaseFld::GetRec(old);
            } catch (...) {
            }
        }
    } restore{this, old, active};
    for (int32_t r = 1; r <= FRecordCount; ++r) {
        XBO_dBaseFld::GetRec(r);
        if (FEOF) break;
        if (filterValue()) FBitmap->Change(r, TxbHugeSet::hsSet);
    }
}

// Recompiles only when the text or options differ or nothing is compiled. The new filter is
// evaluated once on the current record, and a non-boolean result drops it and throws
// rsFilterNotBoolean. The on/off state held before the call is put back at the end.
void XBO_dBHandler::SetFilter(std::string_view text, bool caseInsensitive, bool partial) {
    const bool remembered = FFiltered;
    FFilterActive = false;
    if (!FBitmap) FBitmap = std::make_unique<TxbHugeSet>();
    if (!FFilterLink) FFilterLink = std::make_unique<TxbDBFTableLink>(*this);
    if (!FFilter || !FFilterCompiled || text != FFilterText || caseInsensitive != FFilterCase ||
        partial != FFilterPartial) {
        FFilterText = std::string(text);
        FFilterCase = caseInsensitive;
        FFilterPartial = partial;
        FBitmap->Clear();
        FFilter = std::make_unique<TxbExpHandler>(&FFilterLink->Link);
        FFilter->CaseInsensitive = caseInsensitive;
        FFilter->Wildcard = partial;
        FFilter->Compile(FFilterText);
        FFilterCompiled = true;
        // An expression with no tree leaves the bitmap empty and the filter inactive.
        if (FFilter->Tree()) {
            TxbExpValue* v = FFilter->Evaluate();
            if (!v || v->Type != xbtBoolean) {
                FFilter.reset();
                FFilterCompiled = false;
                throw EXbError(rsFilterNotBoolean);
            }
            walkFilter();
        }
    }
    SetFiltered(remembered);
}

void XBO_dBHandler::SetFiltered(bool on) {
    FFiltered = on;
    // Only active when switched on and a compiled tree exists.
    FFilterActive = on && FFilter && FFilter->Tree();
}

// Walks the table again only while the filter is active.
void XBO_dBHandler::RebuildFilter() {
    if (!FFilterActive) return;
    walkFilter();
}

// The order's name and the current record are saved; the Restore guard sets the order again by
// name and rereads the record after every file, swallowing errors.
void XBO_dBHandler::Reindex() {
    const int32_t old = FRecNum;
    const std::string orderName = FOrder ? FOrder->Name() : std::string();
    // A rebuild drops the tags it rebuilds.
    if (FOrder) FOrder->Release();
    FOrder = nullptr;
    struct Restore {
        XBO_dBHandler* h;
        const std::string& order;
        int32_t old;
        ~Restore() {
            try {
                if (!order.empty()) h->SetOrder(order, true);
                if (old > 0 && old <= h->FRecordCount) h->XBO_dBaseFld::GetRec(old);
            } catch (...) {
                // The rebuild's own outcome is what the caller hears.
            }
        }
    } restore{this, orderName, old};
    // Each file is built into a new one beside it, which replaces it only when the build ends
    // well: a key that cannot be made leaves the old file as it was.
    for (auto& f : FIndexes) {
        if (!f || !f->Disk()) continue;
        const std::string path = f->Disk()->Path();
        const std::string copy = copyName(path);
        // A file opened for reading only is not replaced behind its back.
        if (!f->Disk()->ReadWrite()) {
            FoundError(xbeAccessDenied, xbsWrite, path.c_str());
            continue;
        }
        f->Disk()->LockWholeFile();
        try {
            // On failure the file is opened again from its path and the exception goes on to the
            // caller.
            f->ReindexInto(copy);
        } catch (...) {
            f = openIndexFile(path);
            if (f && !f->Opened()) f.reset();
            throw;
        }
        // The file is closed before the rename so the copy can take its name. errno is saved
        // straight after the rename, before remove and open can change it.
        f.reset();
        const bool moved = std::rename(copy.c_str(), path.c_str()) == 0;
        const int err = errno;
        if (!moved) std::remove(copy.c_str());
        // The file is opened again from its path whether or not the rename worked; a file that
        // then fails to open leaves its slot empty.
        f = openIndexFile(path);
        if (f && !f->Opened()) f.reset();
        if (!moved) FoundError(int32_t(err), xbsRename, path.c_str());
    }
}

// fieldNo 0 searches every field, otherwise only that one. The search starts at the first record
// when startRecord <= 0, otherwise after it; on a hit startRecord and fieldNo hold the record and
// field found.
bool XBO_dBHandler::SearchTable(std::string_view text0, int32_t& fieldNo, int32_t lastRecord, int32_t& startRecord) {
    if (text0.empty() || fieldNo < 0 || fieldNo > FFieldCount) return false;
    const uint16_t o = FSearchOptions;
    // Option bits: 1 caseless, 2 whole, 4 wild, 8 keepView, 16 keepOrder, 32 atStart.
    const bool caseless = o & 1, wild = o & 4, keepView = o & 8, keepOrder = o & 16, atStart = o & 32;
    bool whole = o & 2;
    std::string text(text0);
    bool anywhere, mayGoOn, single = false;
    // A leading '*' means anywhere and a trailing '*' means the field may go on; '?' matches any
    // character only without a leading '*'. Any of these turns whole off. E.g. "*smi?" gives
    // anywhere, text "smi?" and '?' taken literally.
    if (wild) {
        anywhere = !text.empty() && text.front() == '*';
        if (anywhere) text.erase(0, 1);
        mayGoOn = !text.empty() && text.back() == '*';
        if (mayGoOn) text.pop_back();
        single = !anywhere && text.find('?') != std::string::npos;
        if (anywhere || mayGoOn || single) whole = false;
    } else {
        // Without wildcards, atStart and whole set the same two flags.
        anywhere = !atStart;
        mayGoOn = !whole;
    }
    if (caseless) text = UpperBytes(text);
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // Counts as a number only when strtod consumes all of it; e.g. "12.5" does, "12a" does not.
    const bool isNumber = end && end != text.c_str() && *end == '\0';
    int32_t julian = -1;
    bool dateTried = false;
    const bool truth = IsTrueChar(text[0]);

    // Compares text against field at offset at; under single, '?' matches any character.
    auto same = [&](const char* field, size_t at) {
        for (size_t i = 0; i < text.size(); ++i)
            if (!(single && text[i] == '?') && field[at + i] != text[i]) return false;
        return true;
    };
    auto matches = [&](int32_t n) {
        const char type = FieldType(n);
        const char* raw = reinterpret_cast<const char*>(FRecord.data()) + FieldOffset(n);
        const size_t len = size_t(FieldLength(n));
        switch (type) {
            case 'C': {
                // Character fields over 255 bytes or shorter than the text never match.
                if (len > 255 || len < text.size()) return false;
                std::string f(raw, len);
                if (caseless) f = UpperBytes(f);
                size_t trimmedLen = f.size();
                while (trimmedLen > text.size() && f[trimmedLen - 1] == ' ') --trimmedLen;
                // Whole matching trims trailing blanks down to the text's length; e.g. "SMITH   "
                // matches "SMITH", but "SMIT" fails because trimmedLen stays 5.
                if (whole) return trimmedLen == text.size() && same(f.data(), 0);
                size_t rightTrim = f.size();
                while (rightTrim > 0 && f[rightTrim - 1] == ' ') --rightTrim;
                // Anywhere tries every offset, otherwise only 0. Without mayGoOn the match must
                // reach the last non-blank character; e.g. "JOHN SMITH  " and "SMITH" match at 5,
                // since 5+5 reaches rightTrim 10.
                const size_t last = anywhere ? f.size() - text.size() : 0;
                for (size_t at = 0; at <= last; ++at)
                    if (same(f.data(), at) && (mayGoOn || at + text.size() >= rightTrim)) return true;
                return false;
            }
            case 'D': {
                // The date text is parsed once, on the first date field; a text that does not
                // parse leaves -1, which never matches.
                if (!dateTried) {
                    dateTried = true;
                    try {
                        julian = DBFDate().TextToJulian(text);
                    } catch (const rtl::Exception&) {
                        julian = -1;
                    }
                }
                return julian >= 0 && DateGet(n) == julian;
            }
            case 'N':
            case 'F': return isNumber && NumberGet(n) == number;
            // Logical fields match only when one field was named, never in an all-fields search.
            case 'L': return fieldNo != 0 && LogicGet(n) == truth;
            default: return false;
        }
    };

    const int32_t oldRec = FRecNum;
    const int32_t oldMode = FMode;
    XBobjIndexTag* oldOrder = FOrder;
    const bool oldAhead = FReadAhead;
    if (!keepView && FShowDeleted) FMode = 4;
    // Without keepOrder the scan runs in natural order with read-ahead.
    if (!keepOrder) {
        FOrder = nullptr;
        FReadAhead = true;
    }
    bool found = false;
    int32_t reported = 0;
    // Guards mode, order and read-ahead if the scan throws; the normal path puts them back itself
    // before repositioning.
    struct Restore {
        XBO_dBHandler* h;
        int32_t mode;
        XBobjIndexTag* order;
        bool ahead;
        ~Restore() {
            h->FMode = mode;
            h->FOrder = order;
            h->FReadAhead = ahead;
        }
    } restore{this, oldMode, oldOrder, oldAhead};
    ReportStatus(-1, 21, FRecordCount);
    if (startRecord <= 0) {
        GetRec(xbgFirst);
    } else {
        GetRec(startRecord);
        Skip(1);
    }
    int32_t n = 0;
    // lastRecord 0 means no limit; otherwise it bounds the record number, not the count of records
    // read.
    while (!FEOF && (lastRecord == 0 || FRecNum <= lastRecord)) {
        for (int32_t f = fieldNo ? fieldNo : 1; f <= (fieldNo ? fieldNo : FFieldCount); ++f)
            if (matches(f)) {
                found = true;
                fieldNo = f;
                break;
            }
        if (found) break;
        // Reports the count of records read so far, plus one, as progress.
        ReportStatus(21, reported = ++n + 1, 0);
        GetRec(xbgNext);
    }
    const int32_t hit = found ? FRecNum : 0;
    FMode = oldMode;
    FOrder = oldOrder;
    FReadAhead = oldAhead;
    if (found) {
        startRecord = hit;
        // The restored order is moved to the hit before the record is read, so later moves go on
        // from it.
        if (FOrder) FOrder->Reposition(hit);
        XBO_dBaseFld::GetRec(hit);
    } else if (oldRec > 0 && oldRec <= FRecordCount) {
        XBO_dBaseFld::GetRec(oldRec);
    }
    ReportStatus(0, reported, 0);
    return found;
}

namespace {

// Reads the whole file into memory; a file that cannot be opened throws.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw EXbError(rtl::Format(rsCannotFindFile, path.c_str()));
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Creates or truncates the file, then writes, flushes and syncs it; any failing step throws after
// the file is closed.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw EXbError(rtl::Format(rsErrorGetting, path.c_str()));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool flushed = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    std::fclose(f);
    if (!ok || !flushed) throw EXbError(rtl::Format(rsErrorGetting, path.c_str()));
}

// A region running past the buffer is left as it is. Otherwise ScrambleBuffer runs in place with
// the old password, then with the new.
void rescramble(std::vector<uint8_t>& bytes, size_t from, size_t count, std::string_view oldPassword,
                std::string_view newPassword) {
    if (from + count > bytes.size()) return;
    ScrambleBuffer(oldPassword, bytes.data() + from, bytes.data() + from, count);
    ScrambleBuffer(newPassword, bytes.data() + from, bytes.data() + from, count);
}

}  // namespace

// Refused on a shared table. Returns without work when the password is unchanged or the table
// stays unprotected. Flushes the table and releases index pages, then writes new copies of the
// table, memo and index files. Any failure removes the copies and rethrows; the originals are
// untouched.
void XBO_dBHandler::SetPassword(std::string_view newPassword0) {
    if (FShared) {
        FoundError(5, xbsSharedPassword, FPath.c_str());
        return;
    }
    const std::string newPassword(newPassword0);
    if ((FEncrypted && newPassword == FReadPassword) || (!FEncrypted && newPassword.empty())) return;
    const std::string oldPassword = FEncrypted ? FReadPassword : std::string();
    const int32_t oldRec = FRecNum;
    const std::string orderName = FOrder ? FOrder->Name() : std::string();
    std::vector<std::string> indexPaths;
    for (auto& f : FIndexes)
        if (f && f->Disk()) indexPaths.push_back(f->Disk()->Path());
    Flush();
    for (auto& f : FIndexes)
        if (f) f->ReleaseAll();

    const std::string memoPath =
        FHasMemo ? ResolveFileCase(XbFullPath(XBobjMemo::MemoFileName(FPath, FVersion))) : std::string();
    const bool hasMemo = FHasMemo && rtl::FileExists(memoPath);
    std::vector<std::pair<std::string, std::string>> copies;  // copy, original
    auto removeCopies = [&] {
        for (auto& c : copies) std::remove(c.first.c_str());
    };
    try {
        // The table: header flag, descriptors and records in the new scrambling.
        std::vector<uint8_t> t = readAll(FPath);
        if (t.size() < 32) throw EXbError(rtl::Format(rsErrorGetting, FPath.c_str()));
        t[15] = newPassword.empty() ? 0 : 1;
        // The scrambled header area is the header length less a version-dependent amount, never
        // below 0.
        const size_t area = size_t(std::max(0, FHeaderLength - (FVersion == 0x30 ? 296 : 33)));
        rescramble(t, 32, area, oldPassword, newPassword);
        // Each record sits at FHeaderLength + r * FRecordLength; records past the end of the file
        // are skipped by rescramble's bounds check.
        for (int32_t r = 0; r < FRecordCount; ++r)
            rescramble(t, size_t(FHeaderLength) + size_t(r) * size_t(FRecordLength), size_t(FRecordLength),
                       oldPassword, newPassword);
        const std::string tableCopy = copyName(FPath);
        copies.emplace_back(tableCopy, FPath);
        writeAll(tableCopy, t);
        if (hasMemo) {
            const std::string memoCopy = ResolveFileCase(XbFullPath(XBobjMemo::MemoFileName(tableCopy, FVersion)));
            copies.emplace_back(memoCopy, memoPath);
            writeAll(memoCopy, readAll(memoPath));
            // Memo texts are read with the old password and written back with the new one.
            XBO_dBaseFld copy(tableCopy, newPassword, true, false);
            XBobjMemo* memo = copy.MemoFile();
            if (memo) {
                for (int32_t r = 1; r <= copy.RecordCount(); ++r) {
                    copy.GetRec(r);
                    std::vector<std::pair<int32_t, std::string>> texts;
                    memo->SetPasswords(oldPassword, oldPassword);
                    for (int32_t n = 1; n <= copy.FieldCount(); ++n) {
                        const char ty = copy.FieldType(n);
                        if (ty != 'M' && ty != 'B' && ty != 'G') continue;
                        const int32_t size = copy.MemoSize(n);
                        if (size <= 0) continue;
                        std::string text(size_t(size), '\0');
                        // The read may return fewer bytes than MemoSize; the text keeps only what
                        // was read.
                        text.resize(size_t(copy.MemoRead(n, text.data(), size)));
                        texts.emplace_back(n, std::move(text));
                    }
                    // Records with no memo text are not written back.
                    if (texts.empty()) continue;
                    memo->SetPasswords(newPassword, newPassword);
                    for (auto& [n, text] : texts) copy.MemoWrite(n, text.data(), int32_t(text.size()));
                    copy.PutRec(r);
                }
            }
        }
        // Index blocks, 512 bytes at a time.
        for (const std::string& p : indexPaths) {
            std::vector<uint8_t> b = readAll(p);
            // A trailing block shorter than 512 bytes is copied as it is.
            for (size_t at = 0; at + 512 <= b.size(); at += 512) rescramble(b, at, 512, oldPassword, newPassword);
            const std::string c = copyName(p);
            copies.emplace_back(c, p);
            writeAll(c, b);
        }
    } catch (...) {
        removeCopies();
        throw;
    }
    // Every copy is written: they replace the old files, the table last.
    CloseIndexes();
    FMemo.reset();
    // Renames in reverse, so the table, added first, replaces its original last. A failing rename
    // removes the copies, reports errno and returns with indexes and memo closed.
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
        if (std::rename(it->first.c_str(), it->second.c_str()) != 0) {
            removeCopies();
            FoundError(int32_t(errno), xbsRename, it->second.c_str());
            return;
        }
    // The table is reopened so it reads the renamed file, then takes the new passwords and header.
    XBO_DiskFile::Close();
    XBO_DiskFile::Open();
    FEncrypted = !newPassword.empty();
    SetPasswords(newPassword, newPassword);
    ReadHeader();
    // Indexes come back from their saved paths, then the old order and record.
    for (const std::string& p : indexPaths) OpenIndex(p);
    if (!orderName.empty()) SetOrder(orderName, true);
    if (oldRec > 0 && oldRec <= FRecordCount) GetRec(oldRec);
}

}  // namespace xbase
