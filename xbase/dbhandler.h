// xBase engine: the table handler: index files kept up to date, navigation in index order,
// key search, key ranges and record filters over the field layer.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/index.h"

namespace xbase {

class TxbDBFTableLink;

class XBO_dBHandler : public XBO_dBaseFld {
public:
    static constexpr int MaxIndexFiles = 63;

    XBO_dBHandler(std::string_view fileName, bool readWrite, bool shared, std::string_view password = {});
    ~XBO_dBHandler() override;

    void GetRec(int32_t code) override;
    void Append() override;
    void PutRec(int32_t n) override;
    bool RecordEvent(int32_t event, int32_t recordNumber) override;
    void SetLockProtocol(TxbLokProtocol protocol) override;
    bool HasIndex() override;
    void Rename(std::string_view newName) override;

    // In slot order.
    virtual bool Find(std::string_view key);
    virtual int32_t FindInTag(std::string_view tagName, std::string_view key);
    virtual void Skip(int32_t n);
    virtual bool RecordVisible() { return true; }
    virtual bool LockIndexes();
    // New copies of the table, its memo and its open indexes, scrambled with the new password,
    // replace the old files only when every copy is written.
    virtual void SetPassword(std::string_view newPassword);

    // The table's production index: the file of the table's name beside it that its header
    // marks (.MDX for a dBase table, .CDX for a FoxPro one; a version-0x03 table may have
    // either), found without regard to case, a name in the table's own case first. Empty when
    // the header marks none or no such file is there.
    std::vector<std::string> ProductionIndexFiles() const;
    // Opens the production index with the table's modes, so that every write keeps it up to
    // date; CloseIndexes leaves it open. One that is there but cannot be opened so (damaged,
    // refused by its format, no access) raises EXbError saying why, and nothing is opened.
    void OpenProductionIndex();
    // Whether the index file of that name is open as the production index.
    bool HoldsProductionIndex(std::string_view name) const;

    void UnlockIndexes();
    // 0 opened, -1 already open, 2 not found or not opened, 2112 refused by its format.
    int32_t OpenIndex(std::string_view name);
    int32_t OpenIndexList(std::string_view list, std::string_view tagName);
    // Frees every index file but the production index.
    void CloseIndexes();
    int32_t SetOrder(std::string_view tagName, bool keepPosition = false);
    XBobjIndexTag* TagByNumber(int n) const;
    XBobjIndexFile* IndexFile(int slot) const;  // 1-based
    XBobjIndexTag* Order() const { return FOrder; }
    void SetScope(std::string_view low, std::string_view high, bool partialHigh, bool checkLowAtHigh,
                  bool lowInclusive);
    void ClearScope();
    void SetFilter(std::string_view expression, bool caseInsensitive, bool partial);
    void SetFiltered(bool on);
    void RebuildFilter();
    bool FilterActive() const { return FFilterActive; }
    // The record layer reads ahead by itself wherever no other program can write meanwhile
    // (forward scans of an unshared or locked table), so the switch changes no reading: it
    // only records the caller's wish, which SearchTable keeps and gives back.
    void SetReadAhead(bool on) { FReadAhead = on; }
    bool Found() const { return FFound; }
    // Rebuilds every tag of every open index file.
    void Reindex();
    // Searches the records from startRecord on (0: the top) for text in field fieldNo (0: every
    // field) under the search options; found: startRecord and fieldNo tell where.
    bool SearchTable(std::string_view text, int32_t& fieldNo, int32_t lastRecord, int32_t& startRecord);
    uint16_t SearchOptions() const { return FSearchOptions; }
    void SetSearchOptions(uint16_t options) { FSearchOptions = options; }

private:
    // The index file of that (full) name in the format its extension names; opened or not.
    std::unique_ptr<XBobjIndexFile> openIndexFile(const std::string& name);
    // The lowest free slot (0-based), or -1.
    int freeSlot() const;
    void keepIndexes(int32_t recordNumber, bool appended);
    void checkKeys();
    bool filterValue();
    void walkFilter();
    int32_t bitmapScan(int32_t code);

    XBobjIndexTag* FOrder = nullptr;
    std::array<std::unique_ptr<XBobjIndexFile>, MaxIndexFiles> FIndexes;
    std::array<bool, MaxIndexFiles> FProduction{};  // the slot holds the production index
    bool FReadAhead = true;
    bool FFound = false;
    std::unique_ptr<TxbHugeSet> FBitmap;
    std::unique_ptr<TxbDBFTableLink> FFilterLink;
    std::unique_ptr<TxbExpHandler> FFilter;
    std::string FFilterText;
    bool FFilterCase = false, FFilterPartial = false, FFilterCompiled = false;
    bool FFiltered = false, FFilterActive = false;
    uint16_t FSearchOptions = 1;
    bool FAppending = false;
    bool FInWalk = false;
};

}  // namespace xbase
