/*
 * Adapts an xBase table handler (DBFObject) to the framework's TDataSet, so a grid can browse and
 * edit a DBF file in place. Each record buffer holds a copy of the table's record bytes, then the
 * calculated fields, then an info area with the record number, a bookmark flag and a text
 * bookmark. Field reads and writes copy the active buffer into the handler's single record buffer
 * (toTable) and use its typed getters and setters; writes copy the result back (fromTable). Memo
 * text written through THCBlobStream waits in FPendingMemos until InternalPost writes it ahead of
 * the record. Index files, ranges, filters and master/detail scopes are all applied through the
 * handler and reset the cursor to before the first record.
 */
#include "viewers/dbf/xbdataset.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "platform/rtl/text.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/process.h"
#include "xbase/index.h"
#include "xbase/memo.h"
#include "xbase/xberror.h"

namespace dbfviewer {

using db::DatabaseError;
using db::TBlobStreamMode;
using db::TDataSetState;
using db::TFieldType;

namespace {

// Both an entry in AliasList and a DatabaseName value that stands for the program's own folder;
// SetDatabaseName and DatabasePath compare it without case.
constexpr const char* kDefaultDirectory = "Default Directory";
// Offsets inside a buffer's info area: the record number as 4 bytes at 0, the bookmark flag byte
// at 5, and the text bookmark of BookmarkBytes bytes from 8.
constexpr int kInfoRecNo = 0, kInfoFlag = 5, kInfoBookmark = 8;
// Visual FoxPro's field flags (descriptor byte 18): 0x01 a system column such as _NullFlags.
constexpr size_t kFieldFlags = 18;
// Tested against the field descriptor's flags byte in InternalInitFieldDefs to skip the table's
// own columns.
constexpr uint8_t kSystemField = 0x01;

// Appends a backslash unless the text already ends in either separator, so "C:\Data" gains one and
// "data/" is unchanged; an empty string becomes a lone backslash.
std::string withBackslash(std::string s) {
    if (s.empty() || (s.back() != '\\' && s.back() != '/')) s += '\\';
    return s;
}

// A name with either separator is used as a path as given, not joined to DatabasePath.
bool hasDirectory(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// Right-aligned in ten characters, so 42 becomes eight spaces then "42"; the fixed width makes
// CompareBookmarks' byte order follow record numbers.
std::string bookmarkText(int32_t n) { return rtl::Format("%10d", n); }

// Parses the first BookmarkBytes - 1 bytes after trimming; only 1 through INT32_MAX count as
// valid, and anything else returns 0 with ok false.
int32_t bookmarkNumber(const void* bookmark, bool& ok) {
    std::string text(static_cast<const char*>(bookmark), TXbDataSet::BookmarkBytes - 1);
    int64_t v = 0;
    ok = rtl::TryStrToInt64(rtl::Trim(text), v) && v > 0 && v <= INT32_MAX;
    return ok ? int32_t(v) : 0;
}

// Field names in a key expression, in order of appearance.
std::vector<std::string> keyFieldNames(xbase::XBO_dBaseFld& table, const std::string& expr) {
    // A single pass: quoted literals are skipped whole, identifiers are kept when no '(' follows
    // them and the table knows them, and every other character is stepped over. For
    // "UPPER(NAME)+DTOS(BORN)", UPPER and DTOS are calls, so the result is NAME then BORN if both
    // are fields.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < expr.size()) {
        const char c = expr[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote skips the rest of the expression.
            const size_t end = expr.find(c, i + 1);
            i = end == std::string::npos ? expr.size() : end + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_')) ++j;
            const std::string name = expr.substr(i, j - i);
            // Only spaces may sit between a name and its '(' for it to count as a call.
            size_t k = j;
            while (k < expr.size() && expr[k] == ' ') ++k;
            const bool call = k < expr.size() && expr[k] == '(';
            // FieldNumber above 0 means the table has the field; names come back in upper case,
            // and a field used twice appears twice.
            if (!call && table.FieldNumber(name) > 0) out.push_back(rtl::UpperCase(name));
            i = j;
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

// ---- the table handler of a dataset -----------------------------------------------

DBFObject::DBFObject(TXbDataSet* dataSet, std::string_view fileName, std::string_view password, bool readWrite,
                     bool shared)
    : xbase::XBO_dBHandler(fileName, readWrite, shared, password), FDataSet(dataSet) {}

// The base handler sees every status report; the dataset's OnStatus hears of it only while Busy is
// zero.
void DBFObject::ReportStatus(int32_t a, int32_t b, int32_t c) {
    xbase::XBO_dBHandler::ReportStatus(a, b, c);
    if (FDataSet && FDataSet->Busy == 0 && FDataSet->OnStatus) FDataSet->OnStatus(FDataSet, a, b, c);
}

// Returns -1 (not handled) with no dataset, while Busy, with no OnFormula, or when the handler
// leaves handled false; otherwise the handler's text becomes the result and 0 is returned.
// typeLetter and changed pass through by reference.
int32_t DBFObject::FormulaHook(std::string_view callerName, std::string_view text, xbase::TxbVariant& result,
                               char& typeLetter, bool& changed) {
    if (!FDataSet || FDataSet->Busy != 0 || !FDataSet->OnFormula) return -1;
    std::string rsl;
    bool handled = false;
    FDataSet->OnFormula(FDataSet, std::string(callerName), std::string(text), rsl, typeLetter, changed, handled);
    if (!handled) return -1;
    result.SetText(rsl);
    return 0;
}

// The dataset's OnFilterRecord test comes first; a record it rejects never reaches the handler's
// own visibility test.
bool DBFObject::RecordVisible() {
    if (FDataSet && !FDataSet->filterRecord()) return false;
    return xbase::XBO_dBHandler::RecordVisible();
}

// Sets the handler's current record number, then takes the lock on that record.
bool DBFObject::LockRecordNumber(int32_t n) {
    FRecNum = n;
    return LockRecord();
}

// Unlocks until no lock is held, and stops at the first failed unlock so the loop cannot spin.
void DBFObject::ReleaseLocks() {
    while (LockCount() > 0)
        if (!Unlock()) break;
}

// ---- dataset ------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>>& TXbDataSet::AliasList() {
    // Built once on the first call and shared by every dataset; it always begins with the
    // default-directory entry, whose folder is empty.
    static std::vector<std::pair<std::string, std::string>> list = [] {
        std::vector<std::pair<std::string, std::string>> l;
        l.emplace_back(kDefaultDirectory, "");
        return l;
    }();
    return list;
}

// Reads an INI-style file: blank lines and lines starting with ';' are skipped, a section header
// turns reading on only for [Alias] in any case, and name=value lines inside it are appended. A
// file that cannot be opened yields no lines. "data = /srv/Tables" adds ("DATA", "/srv/Tables");
// DatabasePath takes the first match, so a repeated name has no effect.
void TXbDataSet::LoadAliases(const std::string& configFile) {
    std::ifstream in(configFile);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = rtl::Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[') {
            inSection = rtl::SameText(t, "[Alias]");
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        // Names compare without case; the folder keeps its case, which this file system tells apart.
        AliasList().emplace_back(rtl::UpperCase(rtl::Trim(t.substr(0, eq))), rtl::Trim(t.substr(eq + 1)));
    }
}

// The master link's callbacks route a master scroll to masterChanged and a disabled master to
// masterDisabled, which set or clear the detail scope.
TXbDataSet::TXbDataSet(rtl::TComponent* owner) : db::TDataSet(owner), FMasterLink(this) {
    FMasterLink.OnMasterChange = [this](rtl::TObject*) { masterChanged(); };
    FMasterLink.OnMasterDisable = [this](rtl::TObject*) { masterDisabled(); };
}

// Close can throw; the destructor swallows it so that destruction itself never throws.
TXbDataSet::~TXbDataSet() {
    try {
        Close();
    } catch (...) {
    }
}

// Allowed only while closed. The default-directory name is stored as given. Other names lose
// trailing separators (a one-character name is kept), keep their case in FGivenName and are stored
// in upper case. An unknown name becomes its own alias: "/srv/Data/" gives FGivenName "/srv/Data",
// FDatabaseName "/SRV/DATA" and the alias ("/SRV/DATA", "/SRV/DATA").
void TXbDataSet::SetDatabaseName(const std::string& value) {
    CheckInactive();
    std::string name = value;
    if (rtl::SameText(name, kDefaultDirectory)) {
        FDatabaseName = name;
    } else {
        while (!name.empty() && (name.back() == '\\' || name.back() == '/') && name.size() > 1) name.pop_back();
        FGivenName = name;
        name = rtl::UpperCase(name);
        FDatabaseName = name;
        auto& aliases = AliasList();
        const bool known = std::any_of(aliases.begin(), aliases.end(),
                                       [&](const auto& a) { return rtl::SameText(a.first, name); });
        // A self-mapped entry is the one DatabasePath skips with a.second != upper, so the path
        // falls back to the case as given.
        if (!known && !name.empty()) aliases.emplace_back(name, name);
    }
    DataEvent(db::TDataEvent::dePropertyChange, 0);
}

// The index file list and index defs belonged to the previous table, so both are dropped.
void TXbDataSet::SetTableName(const std::string& value) {
    CheckInactive();
    FTableName = value;
    FIndexFiles.clear();
    FIndexDefs.Clear();
    DataEvent(db::TDataEvent::dePropertyChange, 0);
}

void TXbDataSet::SetEncryptionKey(const std::string& value) {
    CheckInactive();
    FEncryptionKey = value;
}

// While the table is open read-only, clearing ReadOnly leaves it set; the flag is recomputed
// against FOpenedReadOnly.
void TXbDataSet::SetReadOnly(bool value) {
    FReadOnly = value || (FTable && FOpenedReadOnly);
}

// Stored for the next open and, when a table is open, pushed to it at once; the lock protocol and
// user ID below follow the same pattern.
void TXbDataSet::SetUseDeleted(bool value) {
    FUseDeleted = value;
    if (FTable) FTable->SetShowDeleted(value);
}

void TXbDataSet::SetLockProtocol(xbase::TxbLokProtocol value) {
    FLockProtocol = value;
    if (FTable) FTable->SetLockProtocol(value);
}

void TXbDataSet::SetUserID(int32_t value) {
    FUserID = value;
    if (FTable) FTable->SetUserID(value);
}

// Walks the chain from the new source through each dataset's own data source and raises if it
// reaches this dataset; a null source only clears the link.
void TXbDataSet::SetMasterSource(db::TDataSource* value) {
    if (value) {
        // A chain of master sources leading back here would make every scroll recurse.
        for (db::TDataSource* s = value; s; ) {
            db::TDataSet* ds = s->DataSet();
            if (ds == this) DatabaseError(db::SCircularDataLink, this);
            s = ds ? ds->GetDataSource() : nullptr;
        }
    }
    FMasterLink.SetDataSource(value);
}

// Returns a folder ending in a separator, or an empty string. The default directory gives the
// program's folder. Otherwise the first alias whose name matches, other than the default and
// self-mapped entries, gives its folder (empty if the alias has none). Failing that, the name as
// given is used.
std::string TXbDataSet::DatabasePath() const {
    if (rtl::SameText(FDatabaseName, kDefaultDirectory)) {
        return withBackslash(rtl::ExtractFileDir(win::ProgramFileName()));
    }
    // A directory is its own alias in upper case; on a file system that tells case apart the
    // folder is reached by the name as given.
    const std::string upper = rtl::UpperCase(FDatabaseName);
    for (const auto& a : AliasList())
        if (!a.first.empty() && rtl::SameText(a.first, upper) && !rtl::SameText(a.first, kDefaultDirectory) &&
            a.second != upper)
            return a.second.empty() ? std::string() : withBackslash(a.second);
    return FGivenName.empty() ? std::string() : withBackslash(FGivenName);
}

// Adds ".DBF" when there is no extension and joins the name to DatabasePath unless it has a
// directory; "Customers" under "/srv/Data\" becomes "/srv/Data\Customers.DBF". The on-disk
// spelling is used only for the existence and write checks, while the handler gets the path as
// built. A missing file raises with that path.
void TXbDataSet::OpenTable(bool readWrite, bool shared) {
    if (FTableName.empty()) DatabaseError(xbase::rsTableNameMissing, this);
    std::string name = FTableName;
    if (rtl::ExtractFileExt(name).empty()) name += ".DBF";
    const std::string path = hasDirectory(name) ? name : DatabasePath() + name;
    const std::string onDisk = xbase::ResolveFileCase(xbase::XbFullPath(path));
    if (::access(onDisk.c_str(), F_OK) != 0) DatabaseError(rtl::Format(xbase::rsCannotFindFile, path.c_str()), this);
    FOpenedReadOnly = !readWrite;
    // Write access failing for any reason other than ENOENT opens the table read-only instead.
    if (readWrite && ::access(onDisk.c_str(), W_OK) != 0 && errno != ENOENT) {
        // A file we may only read is shown, not refused.
        readWrite = false;
        FOpenedReadOnly = true;
    }
    FTable = std::make_unique<DBFObject>(this, path, FEncryptionKey, readWrite, shared);
    // The code page named by the table's language driver, when known, else the system's default
    // OEM code page; Translate and searchText convert text through it.
    const int named = xbase::CodePageOfLanguageDriver(FTable->LanguageDriver());
    FCodePage = named && rtl::KnownCodePage(named) ? named : int(rtl::DefaultOemCodePage());
}

// When the production index will not open, the table is reopened read-only with the reason kept in
// FReadOnlyReason; the shared mode stays as requested.
void TXbDataSet::openProductionIndex(bool shared) {
    try {
        FTable->OpenProductionIndex();
    } catch (const std::exception& e) {
        // Shown, but never written: every xBase program opens that index with the table, and
        // an edit would leave it behind.
        FReadOnlyReason = rtl::Format(xbase::rsShownReadOnly, e.what());
        FTable.reset();
        OpenTable(false, shared);
    }
}

// Order matters: the table is opened (writable unless ReadOnly, shared unless Exclusive), the
// production index only when writable, handler settings copied from the properties, fields built,
// sizes taken from the record length, the cursor put before the first record, and then the index
// list, filter and master scope applied.
void TXbDataSet::InternalOpen() {
    FReadOnlyReason.clear();
    OpenTable(!FReadOnly, !Exclusive);
    if (!FOpenedReadOnly) openProductionIndex(!Exclusive);
    FTable->SetShowDeleted(FUseDeleted);
    FTable->SetReadAhead(false);
    FTable->SetLockProtocol(FLockProtocol);
    FTable->SetUserID(FUserID);
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    // Needed before any record buffer is allocated, since AllocRecordBuffer sizes each buffer from
    // it.
    FRecordSize = FTable->RecordLength();
    // Reused for every filtered record, so filterRecord allocates only when it must grow the
    // buffer.
    FFilterBuffer.assign(size_t(FRecordSize + 64 + InfoSize), 0);
    // The first gmNext then reads the handler's first record.
    FFirstPending = true;
    FLastPending = false;
    if (!FIndexFiles.empty()) openIndexList(false);
    // Only a non-empty filter text is handed to the handler; OnFilterRecord acts through
    // RecordVisible regardless.
    if (Filtered() && !Filter().empty()) applyFilter();
    applyScope();
}

// Can run while closed: a read-only, shared handler is opened and moved into temp, so FTable stays
// null and the file closes when temp goes out of scope.
void TXbDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    std::unique_ptr<DBFObject> temp;
    DBFObject* t = FTable.get();
    if (!t) {
        OpenTable(false, true);
        temp = std::move(FTable);
        t = temp.get();
    }
    // Visual FoxPro keeps B as a double and Y as a currency amount; elsewhere B is a memo.
    const bool foxPro = t->Version() == xbase::xbvVisualFoxPro;
    // Field numbers start at 1, and each def keeps the table's own number n as FieldNo, so skipped
    // fields leave gaps and field access addresses the table by that number.
    for (int32_t n = 1; n <= t->FieldCount(); ++n) {
        // Visual FoxPro's own columns (the null flags of nullable and varying fields) are
        // the table's business, not the user's.
        if (foxPro && (t->FieldDescriptorAt(n)->Bytes[kFieldFlags] & kSystemField)) continue;
        const char type = t->FieldType(n);
        const int32_t len = t->FieldLength(n), dec = t->FieldDecimals(n);
        TFieldType ft = TFieldType::ftUnknown;
        int size = 0;
        if (foxPro && type == 'B') ft = TFieldType::ftFloat;
        else if (foxPro && type == 'Y') ft = TFieldType::ftCurrency;
        else switch (type) {
            case 'C': ft = TFieldType::ftString; size = len; break;
            case 'D': ft = TFieldType::ftDate; break;
            case 'F':
            // With decimals the field is float; otherwise a width under 5 gives smallint and
            // anything wider gives integer. N(4,0) is ftSmallint, since 9999 fits 16 bits; N(10,0)
            // is ftInteger; N(8,2) is ftFloat.
            case 'N': ft = dec > 0 ? TFieldType::ftFloat : (len < 5 ? TFieldType::ftSmallint : TFieldType::ftInteger); break;
            case 'I': ft = TFieldType::ftInteger; break;
            case 'L': ft = TFieldType::ftBoolean; break;
            case 'M': ft = TFieldType::ftMemo; break;
            case 'B':
            case 'G': ft = TFieldType::ftBlob; break;
            case 'T': ft = TFieldType::ftDateTime; break;
            // A type the table gives no meaning to (Y outside Visual FoxPro, its V, Q, 0...) has
            // no column: its stored bytes mean nothing to a reader.
            default: continue;
        }
        // Only strings carry a size, their width; no field is required.
        FieldDefs().Add(t->FieldName(n), ft, size, false, n);
    }
}

// The lock is released while the handler still exists to unlock it; pending memo text is dropped
// without being written.
void TXbDataSet::InternalClose() {
    releaseLock();
    FPendingMemos.clear();
    if (DefaultFields()) DestroyFields();
    FTable.reset();
    FOpenedReadOnly = false;
    FReadOnlyReason.clear();
}

void TXbDataSet::DoAfterInsert() {
    if (FTable) FTable->SetEndFlags(false, true);
    db::TDataSet::DoAfterInsert();
}

// ---- record buffers -----------------------------------------------------------------

db::TRecordBuffer TXbDataSet::AllocRecordBuffer() {
    // Record image first, then CalcFieldsSize bytes of calculated fields at FRecordSize, then
    // InfoSize bytes; the trailing () zero-fills the whole buffer.
    return new uint8_t[size_t(FRecordSize + CalcFieldsSize() + InfoSize)]();
}

void TXbDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

int TXbDataSet::GetRecordSize() { return FRecordSize; }

// Copied with memcpy because the info area has no alignment guarantee for a 4-byte read.
int32_t TXbDataSet::bufferRecNo(db::TRecordBuffer buffer) const {
    int32_t n;
    std::memcpy(&n, info(buffer) + kInfoRecNo, 4);
    return n;
}

// The bookmark holds the same number as text, so InternalGotoBookmark can parse it back; the last
// bookmark byte is always set to zero.
void TXbDataSet::setInfo(db::TRecordBuffer buffer, int32_t recNo) {
    uint8_t* p = info(buffer);
    std::memcpy(p + kInfoRecNo, &recNo, 4);
    p[kInfoFlag] = uint8_t(db::TBookmarkFlag::bfCurrent);
    const std::string b = bookmarkText(recNo);
    std::memcpy(p + kInfoBookmark, b.data(), BookmarkBytes - 1);
    p[kInfoBookmark + BookmarkBytes - 1] = 0;
}

void TXbDataSet::GetBookmarkData(db::TRecordBuffer buffer, void* data) {
    std::memcpy(data, info(buffer) + kInfoBookmark, BookmarkBytes);
}

void TXbDataSet::SetBookmarkData(db::TRecordBuffer buffer, const void* data) {
    std::memcpy(info(buffer) + kInfoBookmark, data, BookmarkBytes);
}

// Any byte above bfInserted is read as bfCurrent rather than cast to an out-of-range flag.
db::TBookmarkFlag TXbDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) {
    const uint8_t f = info(buffer)[kInfoFlag];
    return f <= uint8_t(db::TBookmarkFlag::bfInserted) ? db::TBookmarkFlag(f) : db::TBookmarkFlag::bfCurrent;
}

void TXbDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) {
    info(buffer)[kInfoFlag] = uint8_t(flag);
}

// Clears only the calculated-field area that follows the record image.
void TXbDataSet::ClearCalcFields(db::TRecordBuffer buffer) {
    std::memset(buffer + FRecordSize, 0, size_t(CalcFieldsSize()));
}

// Empty bookmarks sort first. Otherwise the shared length is compared byte by byte and the shorter
// sorts first on a tie. Nine padded to ten characters sorts before ten, because a space is below
// any digit.
int TXbDataSet::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The handler has one record buffer; every field read or write first copies the dataset buffer
// into it, because navigation may have left another record there.
void TXbDataSet::toTable(const uint8_t* buffer) { std::memcpy(FTable->RecordBuffer(), buffer, size_t(FRecordSize)); }

void TXbDataSet::fromTable(uint8_t* buffer) { std::memcpy(buffer, FTable->RecordBuffer(), size_t(FRecordSize)); }

// ---- navigation ---------------------------------------------------------------------

void TXbDataSet::InternalFirst() {
    // Only sets a flag; the framework's next gmNext turns it into a read of the first record.
    FFirstPending = true;
    FLastPending = false;
}

// The handler goes to the last record now, and the flag makes the next gmPrior read it again as
// xbgLast.
void TXbDataSet::InternalLast() {
    FTable->GetRec(xbase::xbgLast);
    FLastPending = true;
    FFirstPending = false;
}

// The mode picks a handler code, and a pending flag turns next into first or prior into last.
// While pending, gmCurrent gives an error, gmNext after the last gives EOF and gmPrior before the
// first gives BOF, all without a read. Otherwise the flags clear and the record is read. For
// example, after First a gmNext reads xbgFirst and the following one reads xbgNext. Exceptions
// become grError, which raises rsBeyondRange when doCheck is set.
db::TGetResult TXbDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
    db::TGetResult result = db::TGetResult::grOK;
    try {
        int32_t code = 0;
        switch (mode) {
            case db::TGetMode::gmNext: code = FFirstPending ? xbase::xbgFirst : xbase::xbgNext; break;
            case db::TGetMode::gmPrior: code = FLastPending ? xbase::xbgLast : xbase::xbgPrevious; break;
            case db::TGetMode::gmCurrent: code = xbase::xbgReread; break;
        }
        // Before the first record or after the last there is no current record, and the cursor
        // stays there until it moves back into the table (a cancelled append goes back to the last).
        if (mode == db::TGetMode::gmCurrent && (FFirstPending || FLastPending)) {
            result = db::TGetResult::grError;
        } else if (mode == db::TGetMode::gmNext && FLastPending) {
            result = db::TGetResult::grEOF;
        } else if (mode == db::TGetMode::gmPrior && FFirstPending) {
            result = db::TGetResult::grBOF;
        } else {
            FFirstPending = FLastPending = false;
            FTable->GetRec(code);
            if (FTable->IsEOF()) result = db::TGetResult::grEOF;
            else if (FTable->IsBOF()) result = db::TGetResult::grBOF;
            else if (mode == db::TGetMode::gmCurrent && FTable->RecNum() <= 0) result = db::TGetResult::grError;
            else if (mode == db::TGetMode::gmCurrent && !FUseDeleted && FTable->RecordDeleted())
                result = db::TGetResult::grError;  // a record deleted meanwhile is hidden, not shown again
            else {
                // On success the buffer gets the record bytes, the info area its number and
                // bookmark, and the calculated fields are cleared.
                fromTable(buffer);
                setInfo(buffer, FTable->RecNum());
                ClearCalcFields(buffer);
            }
        }
    } catch (const std::exception&) {
        result = db::TGetResult::grError;
    }
    if (result == db::TGetResult::grError && doCheck) DatabaseError(xbase::rsBeyondRange, this);
    return result;
}

// Positions the handler by record number and drops any before-first or after-last state.
void TXbDataSet::gotoRecord(int32_t n) {
    FFirstPending = FLastPending = false;
    FTable->GetRec(n);
}

// The bookmark text is parsed back to a number; an invalid one raises with the table name
// appended.
void TXbDataSet::InternalGotoBookmark(const void* bookmark) {
    bool ok;
    const int32_t n = bookmarkNumber(bookmark, ok);
    if (!ok) DatabaseError(std::string(xbase::rsBadBookmark) + FTableName, this);
    gotoRecord(n);
}

void TXbDataSet::InternalSetToRecord(db::TRecordBuffer buffer) { InternalGotoBookmark(info(buffer) + kInfoBookmark); }

int32_t TXbDataSet::GetRecNo() {
    // While calculated fields are computed, the calc buffer holds the record being asked about; a
    // closed dataset or a missing buffer gives 0.
    db::TRecordBuffer b = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveRecordBuffer();
    if (!b || !Active()) return 0;
    return bufferRecNo(b);
}

// Requires browse mode, and resyncs the buffers around the new record.
void TXbDataSet::SetRecNo(int32_t n) {
    CheckBrowseMode();
    gotoRecord(n);
    Resync(true, true);
}

// Without ExactCount the handler's own count is returned. With it, the table is walked in the
// current order and only records reached are counted, and then the handler returns to the active
// record. GetRecNo reads the active buffer, so the walk does not change it.
int32_t TXbDataSet::GetRecordCount() {
    if (!FTable) DatabaseError(db::SDataSetClosed, this);
    if (!ExactCount) return FTable->RecordCount();
    int32_t count = 0;
    FTable->GetRec(xbase::xbgFirst);
    while (!FTable->IsEOF() && !FTable->IsBOF()) {
        ++count;
        FTable->GetRec(xbase::xbgNext);
    }
    const int32_t n = GetRecNo();
    if (n > 0) gotoRecord(n);
    return count;
}

// Sequenced only with no active order and no filter, when record numbers follow positions.
bool TXbDataSet::IsSequenced() { return FTable && !FTable->Order() && !Filtered(); }

// Fails on an empty dataset or when the active buffer does not hold a current record; the
// handler's record is copied, not the active buffer.
bool TXbDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
    if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::TBookmarkFlag::bfCurrent) return false;
    fromTable(buffer);
    return true;
}

// ---- field values -------------------------------------------------------------------

bool TXbDataSet::GetFieldData(const db::TField* field, void* buffer) {
    // A calculated value starts with a byte that is nonzero when a value is set, followed by its
    // data, the same layout SetFieldData writes.
    db::TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec || !FTable) return false;
    if (field->Calculated()) {
        const uint8_t* p = rec + FRecordSize + field->Offset;
        if (!p[0]) return false;
        if (buffer) std::memcpy(buffer, p + 1, size_t(field->DataSize()));
        return true;
    }
    const int32_t n = field->FieldNo();
    toTable(rec);
    // A NULL cell shows empty whatever its bytes hold (a memo being edited shows its new text).
    const bool memo = field->DataType() == TFieldType::ftMemo || field->DataType() == TFieldType::ftBlob;
    // Memos skip this check; their case checks pending text first, then null.
    if (!memo && FTable->FieldIsNull(n)) return false;
    switch (field->DataType()) {
        case TFieldType::ftString: {
            std::string s = FTable->StringGet(n);
            // An empty string reads as no value.
            if (s.empty()) return false;
            // Cut to the field's Size; the caller's buffer must hold Size + 1 bytes for the
            // terminator.
            if (int(s.size()) > field->Size()) s.resize(size_t(field->Size()));
            if (buffer) std::memcpy(buffer, s.c_str(), s.size() + 1);
            return true;
        }
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger: {
            // Rounded first, then range-checked: a N(12,0) holding 9999999999 exceeds INT32_MAX
            // and reads as empty; NaN fails both comparisons and reads as empty too.
            const double v = std::round(FTable->NumberGet(n));
            const bool small = field->DataType() == TFieldType::ftSmallint;
            // A stored value the field type cannot hold shows as empty rather than wrapped.
            if (!(v >= (small ? INT16_MIN : INT32_MIN) && v <= (small ? INT16_MAX : INT32_MAX))) return false;
            if (buffer) {
                if (small) {
                    const int16_t s = int16_t(v);
                    std::memcpy(buffer, &s, 2);
                } else {
                    const int32_t i = int32_t(v);
                    std::memcpy(buffer, &i, 4);
                }
            }
            return true;
        }
        case TFieldType::ftBoolean: {
            // Booleans go out as two bytes.
            const uint16_t b = FTable->LogicGet(n) ? 1 : 0;
            if (buffer) std::memcpy(buffer, &b, 2);
            return true;
        }
        case TFieldType::ftDateTime:
            // no date (zeros or blanks in the day half) shows empty, as an empty date does
            if (FTable->Version() == xbase::xbvVisualFoxPro) {
                const std::string raw = FTable->FieldGet(n);
                // Visual FoxPro stores T as binary; when its first four bytes are all blanks or
                // all zeros, there is no date.
                if (raw.size() >= 4 && (raw.compare(0, 4, "    ") == 0 || raw.compare(0, 4, std::string(4, '\0')) == 0))
                    return false;
            }
            [[fallthrough]];
        case TFieldType::ftFloat: {
            // Float and date-time both come from NumberGet as an 8-byte double.
            const double v = FTable->NumberGet(n);
            if (buffer) std::memcpy(buffer, &v, 8);
            return true;
        }
        case TFieldType::ftCurrency: {
            // Currency goes out as the handler's 64-bit integer amount.
            const int64_t v = FTable->CurrencyGet(n);
            if (buffer) std::memcpy(buffer, &v, 8);
            return true;
        }
        case TFieldType::ftDate: {
            // Dates are stored as eight digits, year, month and day. Trailing blanks are trimmed;
            // a wrong length, all zeros or any non-digit reads as empty, and an impossible date
            // such as month 13 fails TryEncodeDate.
            const std::string raw = rtl::TrimRight(FTable->FieldGet(n));
            if (raw.size() != 8 || raw == "00000000") return false;
            for (char c : raw)
                if (c < '0' || c > '9') return false;
            rtl::TDateTime dt;
            if (!rtl::TryEncodeDate(std::stoi(raw.substr(0, 4)), std::stoi(raw.substr(4, 2)), std::stoi(raw.substr(6, 2)), dt))
                return false;
            // The framework's date is a day count offset by DateDelta, in 4 bytes; SetFieldData
            // subtracts the same DateDelta.
            const int32_t day = int32_t(dt) + db::DateDelta;
            if (buffer) std::memcpy(buffer, &day, 4);
            return true;
        }
        case TFieldType::ftMemo:
        case TFieldType::ftBlob: {
            // During edit or insert, pending text decides whether the memo has a value; otherwise
            // a nonzero block number in the field does.
            if ((State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)) {
                auto it = FPendingMemos.find(n);
                if (it != FPendingMemos.end()) return !it->second.empty();
            }
            return !FTable->FieldIsNull(n) && std::round(FTable->NumberGet(n)) != 0;
        }
        default: return false;
    }
}

void TXbDataSet::SetFieldData(db::TField* field, const void* buffer) {
    // Only editing, key, calculation, filter and new-value states may set data; set-key is refused
    // next, since no key buffer exists.
    const TDataSetState st = State();
    if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert && st != TDataSetState::dsSetKey &&
        st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue &&
        st != TDataSetState::dsInternalCalc)
        DatabaseError(xbase::rsNotEditing, this);
    if (st == TDataSetState::dsSetKey)
        DatabaseError(rtl::Format(db::SNotIndexField, field->FieldName().c_str()), this);
    // Read-only table fields are refused except under dsFilter; calculated fields may always be
    // set.
    if (field->ReadOnly && !field->Calculated() && st != TDataSetState::dsFilter)
        DatabaseError(rtl::Format(db::SFieldReadOnly, field->FieldName().c_str()), this);
    db::TRecordBuffer rec = ActiveRecordBuffer();
    if (!rec) DatabaseError(xbase::rsNotEditing, this);
    if (field->Calculated()) {
        uint8_t* p = rec + FRecordSize + field->Offset;
        // A null buffer clears the value flag and leaves the old bytes.
        p[0] = buffer ? 1 : 0;
        if (buffer) std::memcpy(p + 1, buffer, size_t(field->DataSize()));
    } else {
        // Table fields cannot be written while calculated fields are computed.
        if (st == TDataSetState::dsCalcFields || st == TDataSetState::dsInternalCalc)
            DatabaseError(xbase::rsNotEditing, this);
        // Validation runs before the record is touched, so a rejected value leaves both buffers as
        // they were.
        field->Validate(buffer);
        const int32_t n = field->FieldNo();
        // The active buffer goes into the handler, the value is put, and fromTable copies the
        // handler's formatted record back, so the buffer holds what the table would store.
        toTable(rec);
        switch (field->DataType()) {
            case TFieldType::ftString:
                // A null buffer writes empty text.
                FTable->StringPut(n, buffer ? std::string_view(static_cast<const char*>(buffer)) : std::string_view());
                break;
            case TFieldType::ftSmallint: {
                int16_t v = 0;
                if (buffer) std::memcpy(&v, buffer, 2);
                FTable->NumberPut(n, v);
                break;
            }
            case TFieldType::ftInteger: {
                int32_t v = 0;
                if (buffer) std::memcpy(&v, buffer, 4);
                FTable->NumberPut(n, v);
                break;
            }
            case TFieldType::ftFloat:
            case TFieldType::ftDateTime: {
                // No date-time is not the number 0, which is a day before year 1.
                if (!buffer && field->DataType() == TFieldType::ftDateTime) {
                    FTable->DateTimeClear(n);
                    break;
                }
                double v = 0;
                if (buffer) std::memcpy(&v, buffer, 8);
                FTable->NumberPut(n, v);
                break;
            }
            case TFieldType::ftCurrency: {
                int64_t v = 0;
                if (buffer) std::memcpy(&v, buffer, 8);
                FTable->CurrencyPut(n, v);
                break;
            }
            case TFieldType::ftBoolean: {
                uint16_t v = 0;
                if (buffer) std::memcpy(&v, buffer, 2);
                FTable->LogicPut(n, v != 0);
                break;
            }
            case TFieldType::ftDate: {
                std::string text = "        ";
                int32_t day = 0;
                if (buffer) std::memcpy(&day, buffer, 4);
                // A null buffer, day 0 or a negative day writes eight blanks, an empty date;
                // otherwise day - DateDelta is decoded and written as four-digit year, month and
                // day, and years outside 1 through 9999 stay blank.
                if (buffer && day > 0) {
                    int y, m, d;
                    rtl::DecodeDate(rtl::TDateTime(day - db::DateDelta), y, m, d);
                    if (y >= 1 && y <= 9999) text = rtl::Format("%04d%02d%02d", y, m, d);
                }
                FTable->FieldPut(n, text);
                break;
            }
            default: break;
        }
        fromTable(rec);
    }
    // Calculation, filter and new-value writes raise no field-change event; only edits to the
    // record do.
    if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue)
        DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<rtl::TStream> TXbDataSet::CreateBlobStream(db::TField* field, TBlobStreamMode mode) {
    // Each call makes a new stream owned by the caller; memo changes stay in the stream until it
    // is destroyed.
    return std::make_unique<THCBlobStream>(field, mode);
}

std::string TXbDataSet::Translate(std::string_view source, bool toOem) {
    // Text ends at the first NUL. With TranslateASCII off it passes through unchanged; reading
    // converts from the table's code page to UTF-8, and writing converts back and raises
    // EConvertError naming the first character the code page lacks.
    const size_t len = std::min(source.size(), source.find('\0'));
    source = source.substr(0, len);
    if (!TranslateASCII) return std::string(source);
    if (!toOem) return rtl::CodePageToUtf8(source, FCodePage);
    std::string stored;
    char32_t missing = 0;
    // A character the table cannot hold would be stored as another one: the text is refused.
    if (!rtl::Utf8ToCodePage(source, FCodePage, stored, &missing)) {
        std::string ch;
        rtl::AppendUtf8(ch, missing);
        throw rtl::EConvertError(rtl::Format("The character \"%s\" cannot be stored in this table (code page %d)",
                                             ch.c_str(), FCodePage));
    }
    return stored;
}

// Length in the table's code page, which can differ from the UTF-8 length of the same text.
size_t TXbDataSet::TranslatedLength(std::string_view source) {
    return searchText(source.substr(0, std::min(source.size(), source.find('\0')))).size();
}

// Unlike Translate, the conversion's success is not checked, so search text is never refused.
std::string TXbDataSet::searchText(std::string_view text) const {
    if (!TranslateASCII) return std::string(text);
    std::string stored;
    rtl::Utf8ToCodePage(text, FCodePage, stored);
    return stored;
}

// ---- editing ------------------------------------------------------------------------

void TXbDataSet::InternalInitRecord(db::TRecordBuffer buffer) {
    // The handler blanks its record and the buffer takes that image; TakeAsLastRead is called only
    // outside edit.
    FTable->BlankRecord();
    fromTable(buffer);
    if (State() != TDataSetState::dsEdit) FTable->TakeAsLastRead();
}

// Unlock errors are ignored, and FLocked clears either way, so a later call does not try again.
void TXbDataSet::releaseLock() {
    if (FLocked && FTable) {
        try {
            FTable->ReleaseLocks();
        } catch (...) {
        }
    }
    FLocked = false;
}

void TXbDataSet::InternalEdit() {
    // The record number comes from the active buffer; a failed lock raises rsRecordLocked and edit
    // mode is not entered.
    const int32_t n = bufferRecNo(ActiveBuffer());
    // Lock first, then read: what is edited is what is in the file under the lock.
    if (!FTable->LockRecordNumber(n)) DatabaseError(xbase::rsRecordLocked, this);
    FLocked = true;
    try {
        // Re-read under the lock, so the buffer starts from the file's current contents; any
        // failure here releases the lock and rethrows.
        gotoRecord(n);
        fromTable(ActiveBuffer());
        setInfo(ActiveBuffer(), n);
    } catch (...) {
        releaseLock();
        throw;
    }
    // A new edit starts with no pending memo text.
    FPendingMemos.clear();
}

void TXbDataSet::InternalPost() {
    // Order: buffer into handler, pending memos written (which updates their block numbers in the
    // handler's record), then PutRec on edit or Append on insert. No memo file, or non-empty text
    // left with a block number below 1, raises before the record is written, with the lock and
    // pending memos kept.
    db::TRecordBuffer rec = ActiveBuffer();
    toTable(rec);
    // Memos go to the memo file first: their block numbers are part of the record.
    for (const auto& [n, text] : FPendingMemos) {
        if (!FTable->MemoFile()) throw xbase::EXbError(rtl::Format("Memo file of %s cannot be written", FTableName.c_str()));
        const std::string stored = text;
        FTable->MemoWrite(n, stored.data(), int32_t(stored.size()));
        if (!stored.empty() && std::round(FTable->NumberGet(n)) < 1)
            throw xbase::EXbError(rtl::Format("Memo file of %s cannot be written", FTableName.c_str()));
    }
    if (State() == TDataSetState::dsEdit) {
        FTable->PutRec(bufferRecNo(rec));
    } else {
        // Append gives the new record its number; the buffer is refreshed and its bookmark set to
        // it.
        FTable->Append();
        fromTable(rec);
        setInfo(rec, FTable->RecNum());
    }
    FPendingMemos.clear();
    releaseLock();
    // After a post the cursor is on the record, not before the first or after the last.
    FFirstPending = FLastPending = false;
}

// Appends the buffer as it is; pending memos and locks are not touched.
void TXbDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool) {
    toTable(buffer);
    FTable->Append();
    FFirstPending = FLastPending = false;
}

// A cancelled edit drops unwritten memo text, leaving the memo file as it was, and releases the
// lock.
void TXbDataSet::InternalCancel() {
    FPendingMemos.clear();
    releaseLock();
}

// Deleted records are shown for the duration, so a recall can reach one; the record is locked,
// visited, marked or unmarked and unlocked. On failure the lock is released, the setting restored
// and the matching message raised.
void TXbDataSet::deleteOrRecall(bool recall) {
    const char* failure = recall ? xbase::rsCannotRecall : xbase::rsCannotDelete;
    const int32_t n = bufferRecNo(ActiveBuffer());
    try {
        FTable->SetShowDeleted(true);
        if (!FTable->LockRecordNumber(n)) throw xbase::EXbError(xbase::rsRecordLocked);
        FLocked = true;
        gotoRecord(n);
        if (recall) FTable->UndeleteRec();
        else FTable->DeleteRec();
        releaseLock();
    } catch (const std::exception&) {
        releaseLock();
        FTable->SetShowDeleted(FUseDeleted);
        DatabaseError(failure, this);
    }
    FTable->SetShowDeleted(FUseDeleted);
    // Re-reads the current position; if that leaves the handler past the end, as when a record
    // just deleted and now hidden was the last, it steps back one.
    FTable->GetRec(xbase::xbgReread);
    if (FTable->IsEOF()) FTable->GetRec(xbase::xbgPrevious);
}

void TXbDataSet::InternalDelete() { deleteOrRecall(false); }

void TXbDataSet::Recall() {
    CheckActive();
    // Recalling a record still being inserted means dropping it, so the insert is cancelled.
    if (State() == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    // An empty dataset raises; otherwise the cursor syncs to the active record before the recall,
    // and the buffers resync after it.
    if (BufferedRecordCount() == 0) DatabaseError(db::SDataSetEmpty, this);
    CheckBrowseMode();
    UpdateCursorPos();
    deleteOrRecall(true);
    Resync(false, false);
}

// Either flag blocks edits: the ReadOnly property, or a table opened read-only.
bool TXbDataSet::GetCanModify() { return !FReadOnly && !FOpenedReadOnly; }

void TXbDataSet::InternalRefresh() {
    // Returns to the active record, then rebuilds the handler's filter so records changed
    // meanwhile are judged again.
    const int32_t n = GetRecNo();
    if (n > 0) gotoRecord(n);
    if (FTable->FilterActive()) FTable->RebuildFilter();
}

// ---- blob streams -------------------------------------------------------------------

THCBlobStream::THCBlobStream(db::TField* field, TBlobStreamMode mode)
    : FField(field), FFieldNo(field->FieldNo()), FDataSet(static_cast<TXbDataSet*>(field->DataSet())) {
    // Write modes need a writable field in edit or insert. bmWrite starts empty and already marked
    // modified, so even an unwritten stream stores an empty memo. Read modes take pending text
    // first (stored form, so converted back), otherwise the memo read through the active record; a
    // null field or size 0 gives empty text.
    const TDataSetState st = FDataSet->State();
    if (mode != TBlobStreamMode::bmRead) {
        if (field->ReadOnly) DatabaseError(rtl::Format(db::SFieldReadOnly, field->FieldName().c_str()), FDataSet);
        if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert) DatabaseError(xbase::rsNotEditing, FDataSet);
    }
    if (mode == TBlobStreamMode::bmWrite) {
        FModified = true;
        return;
    }
    if (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert) {
        auto it = FDataSet->FPendingMemos.find(FFieldNo);
        if (it != FDataSet->FPendingMemos.end()) {
            FText = it->second;
            if (field->Transliterate) FText = FDataSet->Translate(FText, false);
            return;
        }
    }
    db::TRecordBuffer rec = FDataSet->ActiveRecordBuffer();
    if (!rec || !FDataSet->FTable) return;
    FDataSet->toTable(rec);
    if (FDataSet->FTable->FieldIsNull(FFieldNo)) return;
    const int32_t size = FDataSet->FTable->MemoSize(FFieldNo);
    if (size > 0) {
        FText.resize(size_t(size));
        // Shrinks to the bytes actually read; a negative result gives empty text.
        FText.resize(size_t(std::max(0, FDataSet->FTable->MemoRead(FFieldNo, FText.data(), size))));
    }
    if (field->Transliterate) FText = FDataSet->Translate(FText, false);
}

// Only a modified stream destroyed during edit or insert stores its text, converted to the table's
// code page. A character that cannot be stored shows its error, and the memo keeps its previous
// pending text; nothing is thrown out of the destructor.
THCBlobStream::~THCBlobStream() {
    const TDataSetState st = FDataSet->State();
    if (!FModified || (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)) return;
    try {
        // Kept until the record is posted, so that a cancelled edit leaves the memo file alone.
        FDataSet->FPendingMemos[FFieldNo] = FField->Transliterate ? FDataSet->Translate(FText, true) : FText;
        FDataSet->DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (const std::exception& e) {
        vcl::ShowException(e);
    }
}

int64_t THCBlobStream::Read(void* buffer, int64_t count) {
    // Reads from the position onward; at or past the end it returns 0.
    if (count <= 0 || FPosition >= int64_t(FText.size())) return 0;
    const int64_t n = std::min<int64_t>(count, int64_t(FText.size()) - FPosition);
    std::memcpy(buffer, FText.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

// Truncates at the position and then appends, so text after the position is dropped: "abcdef" at
// position 2 written with "XY" becomes "abXY". A position past the end appends at the end.
int64_t THCBlobStream::Write(const void* buffer, int64_t count) {
    if (count < 0) return 0;
    FText.resize(size_t(std::min<int64_t>(FPosition, int64_t(FText.size()))));
    FText.append(static_cast<const char*>(buffer), size_t(count));
    FPosition = int64_t(FText.size());
    FModified = true;
    return count;
}

// The position is clamped at zero but may go past the end, where Read returns 0.
int64_t THCBlobStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    switch (origin) {
        case rtl::TSeekOrigin::soBeginning: FPosition = offset; break;
        case rtl::TSeekOrigin::soCurrent: FPosition += offset; break;
        case rtl::TSeekOrigin::soEnd: FPosition = int64_t(FText.size()) + offset; break;
    }
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

// ---- index files and orders ---------------------------------------------------------

void TXbDataSet::openIndexList(bool refuseOpen) {
    // All indexes close and reopen from the list. Names lacking an extension get ".NDX" and
    // relative names are joined to DatabasePath; a missing file raises. An already-open file (-1)
    // is skipped, or raises when refuseOpen is set unless it is the production index; any other
    // nonzero result raises. Index defs are then rebuilt and the order restored by name.
    FTable->CloseIndexes();
    for (const std::string& entry : FIndexFiles) {
        std::string name = entry;
        if (rtl::ExtractFileExt(name).empty()) name += ".NDX";
        if (!hasDirectory(name)) name = DatabasePath() + name;
        const std::string onDisk = xbase::ResolveFileCase(xbase::XbFullPath(name));
        if (::access(onDisk.c_str(), F_OK) != 0) DatabaseError(rtl::Format(xbase::rsCannotFindFile, name.c_str()), this);
        const int32_t r = FTable->OpenIndex(name);
        if (r == -1) {
            // The production index is open with the table, not through the list.
            if (refuseOpen && !FTable->HoldsProductionIndex(name))
                DatabaseError(rtl::Format(xbase::rsIndexAlreadyOpen, name.c_str()), this);
            continue;
        }
        if (r != 0) DatabaseError(rtl::Format(xbase::rsErrorGetting, name.c_str()), this);
    }
    UpdateIndexDefs();
    if (!FIndexName.empty()) FTable->SetOrder(FIndexName);
}

void TXbDataSet::SetIndexFiles(const std::vector<std::string>& value) {
    // The list is replaced and checked at once by IndexFilesChanged, which briefly opens a closed
    // dataset; an open one then reopens the list and resyncs.
    FIndexDefs.Clear();
    FIndexFiles = value;
    // The list's change: a file named twice is refused here.
    IndexFilesChanged();
    if (Active() && !FIndexFiles.empty()) {
        CheckBrowseMode();
        openIndexList(false);
        Resync(false, false);
    }
}

void TXbDataSet::IndexFilesChanged() {
    // A closed dataset is opened only for the check, and an open failure returns silently. The
    // record number is kept, indexes closed and the list opened with refuseOpen, so a file listed
    // twice raises; on failure a dataset opened here is closed again. Afterwards the position and
    // buffers are restored, or the dataset is closed.
    const bool wasOpen = Active();
    if (!wasOpen) {
        try {
            Open();
        } catch (...) {
            return;
        }
    }
    const int32_t n = GetRecNo();
    FTable->CloseIndexes();
    if (FIndexFiles.empty()) {
        FIndexName.clear();
        UpdateIndexDefs();
    } else {
        try {
            openIndexList(true);
        } catch (...) {
            if (!wasOpen) Close();
            throw;
        }
    }
    if (wasOpen) {
        if (n > 0) gotoRecord(n);
        Resync(false, false);
    } else {
        Close();
    }
}

void TXbDataSet::SetIndexName(const std::string& value) {
    // Stored even while closed; when open, the order changes with the record kept, the master
    // scope is reapplied, and the buffers resync or go to the first record, ignoring errors from
    // either.
    FIndexName = value;
    if (!Active()) return;
    CheckBrowseMode();
    const int32_t n = GetRecNo();
    FTable->SetOrder(value, false);
    if (n > 0) gotoRecord(n);
    applyScope();
    // Both BOF and EOF in the handler mean no record is visible, so the buffers are not reloaded.
    if (!(FTable->IsBOF() && FTable->IsEOF())) {
        try {
            if (n > 0) Resync(false, false);
            else First();
        } catch (...) {
        }
    }
}

void TXbDataSet::UpdateIndexDefs() {
    // One def per tag, numbered from 1 until none is returned. A key with '(' is kept whole and
    // marked as an expression; otherwise '+' and '-' become ';' and spaces are dropped, so "LAST +
    // FIRST" becomes "LAST;FIRST".
    FIndexDefs.Clear();
    if (!FTable) return;
    for (int i = 1;; ++i) {
        xbase::XBobjIndexTag* tag = FTable->TagByNumber(i);
        if (!tag) break;
        db::TIndexDef d;
        d.Name = tag->Name();
        const std::string expr = tag->KeyText();
        if (expr.find('(') != std::string::npos) {
            d.Fields = expr;
            d.Expression = true;
        } else {
            for (char c : expr) {
                if (c == '+' || c == '-') d.Fields += ';';
                else if (c != ' ') d.Fields += c;
            }
        }
        FIndexDefs.Add(std::move(d));
    }
}

// A plain range: inclusive low, an exact high, and the low bound checked at the high end.
void TXbDataSet::SetRange(const std::string& low, const std::string& high) { SetRangeEx(low, high, false, true, true); }

void TXbDataSet::SetRangeEx(const std::string& low, const std::string& high, bool partialHigh, bool lowInclusive,
                            bool checkLowAtHigh) {
    CheckBrowseMode();
    // Each bound is cut to 255 characters before conversion to the table's code page; the scope is
    // then set and the cursor moved to the first record in it.
    const std::string lo = searchText(low.substr(0, std::min<size_t>(low.size(), 255)));
    const std::string hi = searchText(high.substr(0, std::min<size_t>(high.size(), 255)));
    FTable->SetScope(lo, hi, partialHigh, checkLowAtHigh, lowInclusive);
    First();
}

// ---- searching ----------------------------------------------------------------------

xbase::XBobjIndexTag* TXbDataSet::findTagFor(const std::string& keyFields) {
    // The first tag whose key text matches the field list, ignoring case and outer spaces, and
    // that has no FOR condition, since such a tag holds keys only for some records.
    for (int i = 1;; ++i) {
        xbase::XBobjIndexTag* tag = FTable->TagByNumber(i);
        if (!tag) return nullptr;
        if (rtl::SameText(rtl::Trim(tag->KeyText()), rtl::Trim(keyFields)) && !tag->HasFor()) return tag;
    }
}

bool TXbDataSet::Locate(const std::string& keyFields, const db::TFieldValue& keyValues, unsigned options) {
    // Needs an open, non-empty dataset on a record. Case-insensitive searches never use an index.
    // With a matching tag, the order switches to it, the key must match exactly unless partial,
    // and the exact-match flag and previous order are restored on every path; the cursor then goes
    // to the hit or back where it was.
    if (!Active() || IsEmpty() || GetRecNo() <= 0) return false;
    CheckBrowseMode();
    const std::string text = keyValues.value_or(std::string());
    const bool partial = options & db::loPartialKey, caseless = options & db::loCaseInsensitive;
    const int32_t back = GetRecNo();
    xbase::XBobjIndexTag* tag = caseless ? nullptr : findTagFor(keyFields);
    if (tag) {
        xbase::XBobjIndexTag* previous = FTable->Order();
        FTable->SetOrder(tag->Name(), false);
        const bool oldExact = FTable->ExactKeyMatch();
        FTable->SetExactKeyMatch(!partial);
        bool found = false;
        try {
            found = FTable->Find(searchText(text));
        } catch (...) {
            FTable->SetExactKeyMatch(oldExact);
            FTable->SetOrder(previous ? previous->Name() : std::string(), true);
            throw;
        }
        FTable->SetExactKeyMatch(oldExact);
        const int32_t hit = FTable->RecNum();
        FTable->SetOrder(previous ? previous->Name() : std::string(), true);
        // The hit's number is taken before the previous order returns, and the cursor is set by
        // number, so the found record is kept under either order.
        gotoRecord(found ? hit : back);
        if (found) Resync(true, true);
        return found;
    }
    // Without a tag, keyFields must name a single field; a list such as "A;B" is not found and
    // raises.
    int32_t fieldNo = FTable->FieldNumber(keyFields);
    if (fieldNo <= 0) DatabaseError(rtl::Format(db::SFieldNotFound, keyFields.c_str()), this);
    const uint16_t oldOptions = FTable->SearchOptions();
    uint16_t o = partial ? uint16_t(32 | 4) : uint16_t(32 | 2);
    if (caseless) o |= 1;
    FTable->SetSearchOptions(o);
    int32_t start = 0;
    bool found = false;
    try {
        // A partial search adds "*" to the key text, so "SMI" is searched as "SMI*"; the handler's
        // search options are restored afterwards whether or not it throws.
        found = FTable->SearchTable(searchText(partial ? text + "*" : text), fieldNo, 0, start);
    } catch (...) {
        FTable->SetSearchOptions(oldOptions);
        throw;
    }
    FTable->SetSearchOptions(oldOptions);
    if (found) {
        gotoRecord(FTable->RecNum());
        Resync(true, true);
    } else {
        gotoRecord(back);
    }
    return found;
}

db::TFieldValue TXbDataSet::Lookup(const std::string& keyFields, const db::TFieldValue& keyValues,
                                   const std::string& resultFields) {
    // Like Locate, but the cursor always returns to where it was and no resync happens. The index
    // path always matches a key prefix; the result field is read as text and converted to UTF-8,
    // and nullopt means no match or no current record.
    if (!Active() || IsEmpty() || GetRecNo() <= 0) return std::nullopt;
    const std::string text = keyValues.value_or(std::string());
    const int32_t back = GetRecNo();
    const int32_t resultNo = FTable->FieldNumber(resultFields);
    if (resultNo <= 0) DatabaseError(rtl::Format(db::SFieldNotFound, resultFields.c_str()), this);
    bool found = false;
    std::string result;
    if (xbase::XBobjIndexTag* tag = findTagFor(keyFields)) {
        xbase::XBobjIndexTag* previous = FTable->Order();
        FTable->SetOrder(tag->Name(), false);
        const bool oldExact = FTable->ExactKeyMatch();
        FTable->SetExactKeyMatch(false);
        try {
            found = FTable->Find(searchText(text));
            if (found) result = FTable->StringGet(resultNo);
        } catch (...) {
            FTable->SetExactKeyMatch(oldExact);
            FTable->SetOrder(previous ? previous->Name() : std::string(), true);
            throw;
        }
        FTable->SetExactKeyMatch(oldExact);
        FTable->SetOrder(previous ? previous->Name() : std::string(), true);
    } else {
        int32_t fieldNo = FTable->FieldNumber(keyFields);
        if (fieldNo <= 0) DatabaseError(rtl::Format(db::SFieldNotFound, keyFields.c_str()), this);
        const uint16_t oldOptions = FTable->SearchOptions();
        FTable->SetSearchOptions(32 | 4);
        int32_t start = 0;
        try {
            found = FTable->SearchTable(searchText(text), fieldNo, 0, start);
            if (found) result = FTable->StringGet(resultNo);
        } catch (...) {
            FTable->SetSearchOptions(oldOptions);
            throw;
        }
        FTable->SetSearchOptions(oldOptions);
    }
    // Every path that does not throw returns here, so the handler ends on the record it started
    // from.
    gotoRecord(back);
    if (!found) return std::nullopt;
    return Translate(result, false);
}

// ---- filters ------------------------------------------------------------------------

bool TXbDataSet::filterRecord() {
    // Called through DBFObject::RecordVisible for each record the handler considers, and only when
    // Filtered with an OnFilterRecord handler. The handler's record is copied into the filter
    // buffer, and dsFilter makes field reads use it; the previous state and calc buffer come back
    // even when the handler throws.
    if (!Filtered() || !OnFilterRecord || !FTable) return true;
    std::fill(FFilterBuffer.begin(), FFilterBuffer.end(), 0);
    // Grows when the calculated fields need more room than the buffer sized at open.
    if (FFilterBuffer.size() < size_t(FRecordSize + CalcFieldsSize() + InfoSize))
        FFilterBuffer.resize(size_t(FRecordSize + CalcFieldsSize() + InfoSize));
    fromTable(FFilterBuffer.data());
    setInfo(FFilterBuffer.data(), FTable->RecNum());
    const TDataSetState saved = State();
    const db::TRecordBuffer savedBuffer = CalcBuffer();
    SetTempState(TDataSetState::dsFilter, FFilterBuffer.data());
    bool accept = true;
    try {
        OnFilterRecord(this, accept);
    } catch (...) {
        SetTempState(saved, savedBuffer);
        throw;
    }
    SetTempState(saved, savedBuffer);
    // The field reads went through the table's record: put the record back.
    toTable(FFilterBuffer.data());
    return accept;
}

void TXbDataSet::applyFilter() {
    // An empty filter turns the handler's filter off; otherwise the text is set, caseless when
    // foCaseInsensitive is set and partial-comparing unless foNoPartialCompare is set.
    if (Filter().empty()) {
        FTable->SetFiltered(false);
        return;
    }
    FTable->SetFiltered(true);
    FTable->SetFilter(Filter(), FilterOptions() & db::foCaseInsensitive, !(FilterOptions() & db::foNoPartialCompare));
}

void TXbDataSet::SetFilterText(const std::string& value) {
    // Text and option changes apply at once only while open and filtered, then the cursor goes to
    // the first record.
    db::TDataSet::SetFilterText(value);
    if (Active() && Filtered()) {
        CheckBrowseMode();
        applyFilter();
        First();
    }
}

void TXbDataSet::SetFilterOptions(unsigned value) {
    db::TDataSet::SetFilterOptions(value);
    if (Active() && Filtered()) {
        CheckBrowseMode();
        applyFilter();
        First();
    }
}

void TXbDataSet::SetFiltered(bool value) {
    // No change does nothing; while closed the flag is only stored for InternalOpen.
    if (value == Filtered()) return;
    db::TDataSet::SetFiltered(value);
    if (!Active()) return;
    CheckBrowseMode();
    if (value) applyFilter();
    else FTable->SetFiltered(false);
    First();
}

// ---- master/detail ------------------------------------------------------------------

std::string TXbDataSet::BuildDetailKey() {
    // Needs an active order. With the master inserting, a fixed one-byte key is returned instead
    // of field values. Otherwise the master's values (nulls kept as nullopt), in the table's code
    // page, are paired with the leading key field names, placed in a scratch record swapped into
    // the handler, and the key evaluated; the handler's record is restored even on a throw.
    xbase::XBobjIndexTag* tag = FTable->Order();
    if (!tag) DatabaseError(rtl::Format(xbase::rsMasterNoIndex, FTableName.c_str()), this);
    db::TDataSet* master = FMasterLink.DataSet();
    if (master && master->State() == TDataSetState::dsInsert) return std::string(1, '\x01');
    const auto masterFields = FMasterLink.Fields();
    std::vector<std::optional<std::string>> values;
    for (db::TField* f : masterFields) {
        if (f->IsNull()) values.emplace_back(std::nullopt);
        else values.emplace_back(searchText(f->AsString()));
    }
    const std::vector<std::string> keyNames = keyFieldNames(*FTable, tag->KeyText());
    // Fewer key fields than master fields raises. With a key of "CUSTNO+DTOS(DATE)" and one master
    // field, the list is "CUSTNO" and only the leading term is evaluated, giving a prefix key.
    if (keyNames.size() < masterFields.size())
        DatabaseError(rtl::Format(xbase::rsMasterFieldMismatch, FTableName.c_str()), this);
    std::string list;
    for (size_t i = 0; i < masterFields.size(); ++i) list += (i ? ";" : "") + keyNames[i];
    std::vector<uint8_t> record;
    FTable->PutFieldList(record, list, values);
    std::vector<uint8_t> saved(FTable->RecordBuffer(), FTable->RecordBuffer() + FRecordSize);
    std::memcpy(FTable->RecordBuffer(), record.data(), size_t(FRecordSize));
    xbase::XBobjIndexKeyData key;
    bool forOk = true;
    try {
        // Only the leading key fields are known: the terms over them alone make the key.
        if (keyNames.size() > masterFields.size()) tag->EvaluateLeadingTerms(int(masterFields.size()), key);
        else tag->EvaluateKey(key, forOk);
    } catch (...) {
        std::memcpy(FTable->RecordBuffer(), saved.data(), saved.size());
        throw;
    }
    std::memcpy(FTable->RecordBuffer(), saved.data(), saved.size());
    return key.AsString();
}

void TXbDataSet::applyScope() {
    // Used at open: nothing happens without an active link with fields or with an empty master.
    // The scope is set directly and the cursor put before the first record rather than calling
    // First.
    if (!FTable || !FMasterLink.Active() || FMasterLink.Fields().empty()) return;
    db::TDataSet* master = FMasterLink.DataSet();
    if (!master || master->IsEmpty()) return;
    const std::string key = BuildDetailKey();
    FTable->SetScope(key, key, true, true, true);
    FFirstPending = true;
}

void TXbDataSet::masterChanged() {
    db::TDataSet* master = FMasterLink.DataSet();
    // Each master scroll rebuilds the key and sets a range with equal bounds, partial at the high
    // end, so every key beginning with it is inside.
    if (!Active() || !master || !master->Active() || master->IsEmpty()) return;
    const std::string key = BuildDetailKey();
    SetRangeEx(key, key, true, true, true);
}

void TXbDataSet::masterDisabled() {
    // A disabled master clears the scope, so the whole table shows again from the first record.
    if (!Active()) return;
    FTable->ClearScope();
    First();
}

}  // namespace dbfviewer
