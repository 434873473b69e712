// Index builds: the key of every record goes into the sorter. A large table's keys are
// evaluated and sorted on worker threads, each over its own records read from the file and
// its own compiled expressions, wherever that is sure to give what the walk through the
// table gives; the calling thread replays the status reports and reads again, through the
// table, any record a worker could not take, so errors come as they always come.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "xbase/dbhandler.h"
#include "xbase/expression_dbf.h"
#include "xbase/index.h"
#include "xbase/sort.h"

namespace xbase {

namespace {

constexpr int kMaxDefaultThreads = 8;
constexpr int kMaxThreads = 64;
constexpr int32_t kRecordsPerWorker = 300000;
constexpr int64_t kReadBlockBytes = 256 * 1024;

// Whether copies of the tree, each over its own record, evaluate on several threads at once
// as the tree does one record after another: literals, operators, fields of the plain types
// and the functions that depend on their arguments alone (not the clock, not the
// application's formula hook).
bool threadSafe(const TxbExpBaseObject* node, const TxbExpUserLink& link) {
    if (!node) return true;
    if (dynamic_cast<const TxbExpTextLit*>(node) || dynamic_cast<const TxbExpNumLit*>(node) ||
        dynamic_cast<const TxbExpDateLit*>(node) || dynamic_cast<const TxbExpBlnLit*>(node) ||
        dynamic_cast<const TxbExpOperator*>(node) || dynamic_cast<const TxbExpSign*>(node)) {
    } else if (const auto* group = dynamic_cast<const TxbExpContainer*>(node)) {
        if (!threadSafe(group->Inner.get(), link)) return false;
    } else if (const auto* field = dynamic_cast<const TxbExpFieldvar*>(node)) {
        const auto* var = dynamic_cast<const TxbDBFFieldVar*>(field->Variable());
        if (!var) return false;
        const uint8_t type = var->ValueType();
        if (type != xbtText && type != xbtDate && type != xbtNumber && type != xbtBoolean) return false;
    } else if (const auto* call = dynamic_cast<const TxbExpFunction*>(node)) {
        TxbUserDefFunction* f = call->Function();
        if (!f) return false;
        const std::string name = f->Name();
        const bool pure = f == BuiltinFunctions().Find(name) && name != "DATE" && name != "CTOD";
        const bool record = (name == "RECNO" || name == "DELETED" || name == "BOF" || name == "EOF") &&
                            f == link.Functions.Find(name) && !dynamic_cast<const TxbGenericFunction*>(f);
        if (!pure && !record) return false;
        for (const auto& arg : call->Args)
            if (!threadSafe(arg.get(), link)) return false;
    } else {
        return false;
    }
    return threadSafe(node->Left.get(), link) && threadSafe(node->Right.get(), link);
}

// One worker's own expressions over its own record.
struct TWorker {
    explicit TWorker(XBO_dBaseFld& table) : Access(table), Link(Access) {}
    TxbDBFRecordAccess Access;
    TxbDBFExpUserLink Link;
    std::unique_ptr<TxbExpHandler> Key, For;
    // A key that is a character field alone: its number (the key is the field's text).
    int32_t TextField = 0;
    std::vector<uint8_t> Block;
    std::thread Thread;
};

// The character field a key expression is alone, or 0.
int32_t textFieldOf(const TxbExpBaseObject* tree) {
    const auto* field = dynamic_cast<const TxbExpFieldvar*>(tree);
    if (!field || tree->Left || tree->Right) return 0;
    const auto* var = dynamic_cast<const TxbDBFFieldVar*>(field->Variable());
    return var && var->Type() == 'C' ? var->FieldNo() : 0;
}

// A range of records; its keys come back sorted into runs.
struct TChunk {
    int32_t First = 0, Last = 0;
    std::vector<std::unique_ptr<TxbPageCollection>> Runs;
    int32_t Keys = 0;
    int32_t Stopped = 0;  // the first record the worker left to the calling thread (0: none)
    bool Done = false;
};

}  // namespace

void XBobjIndexFile::SetBuildThreads(int threads, int32_t minRecords) {
    FBuildThreads = std::clamp(threads, 0, kMaxThreads);
    FBuildMinRecords = std::max<int32_t>(0, minRecords);
}

int XBobjIndexFile::BuildThreads() const {
    if (FBuildThreads > 0) return FBuildThreads;
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxDefaultThreads);
}

int XBobjIndexFile::BuildThreadsFor(int32_t records) const {
    if (records < FBuildMinRecords) return 1;
    if (FBuildThreads > 0) return FBuildThreads;
    // A worker costs its start, its memory, a run more to merge and the time threads lose to
    // each other over the memory: it needs a share of the records that repays that, or a
    // table is built slower on many threads than on one, and for much more processor time.
    return int(std::clamp<int64_t>(records / kRecordsPerWorker, 1, BuildThreads()));
}

void XBobjIndexTag::addKey(TxbSort& sorter, XBobjIndexKeyData& key, bool hasKey, bool forOk, int32_t r) {
    if (!hasKey || !forOk) return;
    NormalizeKey(key, true);
    // The slot holds the declared width; a longer key is refused, not cut.
    if (key.Length() > FKeyLength) throw EXbError(rsKeyTooLong);
    sorter.AddKey(key, r);
}

void XBobjIndexTag::gatherFileWrites(bool on, bool write) {
    if (!on && !write) FFile->dropGathered();
    else FFile->gatherWrites(on);
}

void XBobjIndexTag::addRecords(TxbSort& sorter, int32_t first, int32_t last) {
    XBO_dBaseFld* t = table();
    for (int32_t r = first; r <= last; ++r) {
        t->XBO_dBaseFld::GetRec(r);
        t->ReportStatus(1, r, 0);
        XBobjIndexKeyData k;
        bool forOk;
        const bool hasKey = EvaluateKey(k, forOk);
        addKey(sorter, k, hasKey, forOk, r);
    }
}

void XBobjIndexTag::fillSorter(TxbSort& sorter) {
    XBO_dBaseFld* t = table();
    if (!t) return;
    if (fillSorterParallel(sorter)) return;
    FFile->FBuildThreadsUsed = 1;
    const int32_t count = t->RecordCount();
    // Work for one thread is done on one: a second would be waited for more than it helps.
    sorter.SetBackground(FFile->BuildThreadsFor(count) > 1);
    const int32_t old = t->RecNum();
    t->ReportStatus(-1, 1, count);
    addRecords(sorter, 1, count);
    t->ReportStatus(0, 0, 0);
    // Merging needs nothing but the sorted keys, however they were evaluated.
    if (count >= FFile->BuildMinRecords()) sorter.MergeRuns(FFile->BuildThreadsFor(count));
    if (old > 0 && old <= count) t->XBO_dBaseFld::GetRec(old);
}

bool XBobjIndexTag::fillSorterParallel(TxbSort& sorter) {
    XBO_dBaseFld* t = table();
    const int32_t count = t->RecordCount();
    const int32_t rl = t->RecordLength();
    // Below the threshold the same reading serves the calling thread alone.
    const int threads = count < FFile->BuildMinRecords()
                            ? 1
                            : int(std::min<int64_t>(FFile->BuildThreadsFor(count), std::max(1, count / 256)));
    if (count < 1 || rl < 1 || !FKeyHandler || (FHasFor && !FForHandler)) return false;
    // Only the engine's own tables: an application's subclass may read or hook records its way.
    if (typeid(*t) != typeid(XBO_dBaseFld) && typeid(*t) != typeid(XBO_dBHandler)) return false;
    // The file as it is on disk must be what the walk would read: no record of this table being
    // written, and no other program writing.
    if (t->Closed() || t->Handle() < 0 || (t->Shared() && !t->TableLocked()) || t->RecordChanged() ||
        t->Mode() == xbmAppending)
        return false;
    if (t->RecNum() > 0 && std::memcmp(t->RecordBuffer(), t->LastRecord(), size_t(rl)) != 0) return false;
    TxbExpUserLink* link = FFile->Link();
    if (!link) return false;

    std::vector<std::unique_ptr<TWorker>> workers;
    try {
        for (int i = 0; i < threads; ++i) {
            auto w = std::make_unique<TWorker>(*t);
            w->Link.DefaultStrWidth = link->DefaultStrWidth;
            auto compile = [&](const std::string& text, const TxbExpHandler& like) {
                auto h = std::make_unique<TxbExpHandler>(&w->Link, false, text);
                h->CaseInsensitive = like.CaseInsensitive;
                h->Wildcard = like.Wildcard;
                h->MultiWildcard = like.MultiWildcard;
                h->SingleWildcard = like.SingleWildcard;
                if (!threadSafe(h->Tree(), w->Link)) throw EXbError(rsCannotEvaluate);
                return h;
            };
            w->Key = compile(FKeySource, *FKeyHandler);
            w->TextField = textFieldOf(w->Key->Tree());
            if (FHasFor) w->For = compile(FForExpr, *FForHandler);
            workers.push_back(std::move(w));
        }
    } catch (const rtl::Exception&) {
        return false;
    }

    // The key of the worker's record, as keyOfValue makes it of the expression's value.
    auto keyOf = [](TWorker& w, XBobjIndexKeyData& k) {
        if (!w.TextField) return keyOfValue(w.Key->Evaluate(), k);
        k.SetText(w.Access.FieldText(w.TextField));
        return true;
    };
    const int fd = t->Handle();
    const int64_t header = t->HeaderLength();
    const bool encrypted = t->Encrypted();
    const std::string password = t->ReadPassword();
    if (threads == 1) {
        // The records are read in blocks from the file and evaluated here; one the record's
        // expressions could not take goes through the table as in the walk.
        TWorker& w = *workers[0];
        FFile->FBuildThreadsUsed = 1;
        sorter.SetBackground(false);
        const int32_t old = t->RecNum();
        t->ReportStatus(-1, 1, count);
        const int64_t perBlock = std::max<int64_t>(1, kReadBlockBytes / rl);
        XBobjIndexKeyData k;
        int32_t r = 1;
        while (r <= count) {
            const int64_t pos = header + int64_t(r - 1) * rl;
            int64_t n = std::min<int64_t>(perBlock, int64_t(count) - r + 1);
            n = std::min<int64_t>(n, (int64_t(UINT32_MAX) - pos) / rl);
            int64_t whole = 0;
            if (n > 0) {
                w.Block.resize(size_t(n * rl));
                int err;
                whole = ReadFileAt(fd, w.Block.data(), int32_t(n * rl), uint32_t(pos), err) / rl;
            }
            if (whole <= 0) {
                // What the file does not give, the walk reads and reports.
                addRecords(sorter, r, count);
                break;
            }
            for (int64_t i = 0; i < whole; ++i, ++r) {
                uint8_t* rec = w.Block.data() + i * rl;
                if (encrypted) ScrambleBuffer(password, rec, rec, size_t(rl));
                w.Access.SetRecord(rec, r);
                bool done = false;
                try {
                    const bool forOk = !w.For || forOfValue(w.For->Evaluate());
                    const bool hasKey = keyOf(w, k);
                    addKey(sorter, k, hasKey, forOk, r);
                    done = true;
                } catch (...) {
                }
                if (done) t->ReportStatus(1, r, 0);
                else addRecords(sorter, r, r);
            }
        }
        t->ReportStatus(0, 0, 0);
        sorter.MergeRuns(1);
        t->XBO_dBaseFld::GetRec(old > 0 && old <= count ? old : count);
        return true;
    }

    // At least two chunks per thread, so the reports follow the work and no thread is long left
    // with the last one; no more keys than one pool holds, each chunk's keys are one run.
    const int32_t per = std::max<int32_t>(
        256, std::min<int32_t>(TxbSort::PoolKeys(sorter.KeyLengthLimit()), (count + threads * 2 - 1) / (threads * 2)));
    std::vector<TChunk> chunks;
    for (int32_t first = 1; first <= count; first += per) {
        TChunk c;
        c.First = first;
        c.Last = int32_t(std::min<int64_t>(count, int64_t(first) + per - 1));
        chunks.push_back(std::move(c));
    }
    const TxbByteTable* keyTable = sorter.KeyTable();
    std::mutex lock;
    std::condition_variable doneSignal;
    std::atomic<size_t> nextChunk{0};
    std::atomic<bool> stop{false};

    auto work = [&](TWorker& w) {
        // One sorter for all the worker's chunks: its rooms, once touched, serve them all.
        std::unique_ptr<TxbSort> kept;
        for (;;) {
            const size_t ci = nextChunk++;
            if (ci >= chunks.size()) return;
            TChunk& c = chunks[ci];
            int32_t r = c.First;
            try {
                if (!kept)
                    kept = std::make_unique<TxbSort>(sorter.KeyLengthLimit(), keyTable, sorter.Ascending(),
                                                     sorter.Unique(), false);
                TxbSort& local = *kept;
                const int64_t perBlock = std::max<int64_t>(1, kReadBlockBytes / rl);
                XBobjIndexKeyData k;
                bool failed = false;
                while (r <= c.Last && !failed && !stop) {
                    const int64_t pos = header + int64_t(r - 1) * rl;
                    int64_t n = std::min<int64_t>(perBlock, int64_t(c.Last) - r + 1);
                    // Positions past 4 GB are the walk's to report.
                    n = std::min<int64_t>(n, (int64_t(UINT32_MAX) - pos) / rl);
                    if (n <= 0) break;
                    w.Block.resize(size_t(n * rl));
                    int err;
                    // The block is at most kReadBlockBytes or one record, and ends by 4 GB.
                    const int64_t whole = ReadFileAt(fd, w.Block.data(), int32_t(n * rl), uint32_t(pos), err) / rl;
                    for (int64_t i = 0; i < whole && !failed; ++i) {
                        uint8_t* rec = w.Block.data() + i * rl;
                        if (encrypted) ScrambleBuffer(password, rec, rec, size_t(rl));
                        w.Access.SetRecord(rec, r);
                        try {
                            const bool forOk = !w.For || forOfValue(w.For->Evaluate());
                            const bool hasKey = keyOf(w, k);
                            addKey(local, k, hasKey, forOk, r);
                            ++r;
                        } catch (...) {
                            // The calling thread evaluates this record again, through the table.
                            failed = true;
                        }
                    }
                    if (whole < n) break;
                }
                c.Keys = local.KeyCount();
                c.Runs = local.TakeRuns();
                if (r <= c.Last) c.Stopped = r;
            } catch (...) {
                // Out of memory, say: the calling thread walks the whole chunk.
                kept.reset();
                c.Runs.clear();
                c.Keys = 0;
                c.Stopped = c.First;
            }
            {
                std::lock_guard<std::mutex> g(lock);
                c.Done = true;
            }
            doneSignal.notify_all();
        }
    };
    // Whatever leaves this function, the workers are stopped and joined first.
    struct TJoin {
        std::vector<std::unique_ptr<TWorker>>& Workers;
        std::atomic<bool>& Stop;
        ~TJoin() {
            Stop = true;
            for (auto& w : Workers)
                if (w->Thread.joinable()) w->Thread.join();
        }
    } join{workers, stop};
    int started = 0;
    for (auto& w : workers) {
        try {
            TWorker* p = w.get();
            w->Thread = std::thread([&work, p] { work(*p); });
            ++started;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (started == 0) return false;
    FFile->FBuildThreadsUsed = started;

    const int32_t old = t->RecNum();
    t->ReportStatus(-1, 1, count);
    for (TChunk& c : chunks) {
        {
            std::unique_lock<std::mutex> g(lock);
            doneSignal.wait(g, [&] { return c.Done; });
        }
        const int32_t taken = c.Stopped ? c.Stopped - 1 : c.Last;
        for (int32_t r = c.First; r <= taken; ++r) t->ReportStatus(1, r, 0);
        sorter.AddRuns(std::move(c.Runs), c.Keys);
        if (c.Stopped) addRecords(sorter, c.Stopped, c.Last);
    }
    t->ReportStatus(0, 0, 0);
    // The runs are merged as the keys are taken out, on this thread: merging ranges of them
    // on the workers first would cost every key another write and read of its run.
    sorter.MergeRuns(1);
    // Where the walk leaves the table: on its record again, else on the last one.
    t->XBO_dBaseFld::GetRec(old > 0 && old <= count ? old : count);
    return true;
}

}  // namespace xbase
