// Packing ahead on worker threads: each file comes back exactly as packing it in turn
// makes it, in list order, whatever the number of workers and the memory allowed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "zip/pack_ahead.h"
#include "zip/test_support.h"

namespace {

using namespace ziptest;

struct FileCase {
    const char* name;
    std::string data;  // absent files have none written
    bool store;
    bool exists;
};

TEST(PackAhead, HandsBackWhatPackingInTurnMakes) {
    TempDir dir;
    const std::vector<FileCase> files = {
        {"text.txt", SampleText(70000, 1), false, true},
        {"empty", "", false, true},
        {"one", "x", false, true},
        {"missing", "", false, false},
        {"bin.dat", SampleBinary(150000, 2), false, true},
        {"stored.txt", SampleText(40000, 3), true, true},
        {"random.bin", SampleBinary(90000, 4), false, true},  // does not shrink: stored whole
        {"large.txt", SampleText(300000, 5), false, true},    // above the size workers take
        {"small.txt", SampleText(3000, 6), false, true},
        {"stored-empty", "", true, true},
    };
    std::vector<zip::TPackAhead::TJob> jobs;
    for (const auto& f : files) {
        if (f.exists) WriteFile(dir / f.name, f.data);
        jobs.push_back({dir / f.name, f.store});
    }
    std::filesystem::create_directories(dir / "folder");
    jobs.push_back({dir / "folder", false});

    struct Setting {
        unsigned workers;
        size_t budget;
        int level;
    };
    // No worker (the caller does everything), one, several; a budget below one file's
    // data makes the workers wait for the caller after every file.
    for (Setting s : {Setting{0, 1 << 20, 6}, Setting{1, 1000, 6}, Setting{3, 1 << 20, 1}, Setting{4, 1, 9}}) {
        SCOPED_TRACE(testing::Message() << s.workers << " workers, budget " << s.budget << ", level " << s.level);
        zip::TPackAhead ahead(jobs, s.level, s.workers, s.budget, 200000);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            const FileCase& f = files[i];
            // Once a worker has taken the job up, Take hands back its work: packed, or
            // nothing for a file above the size workers take.
            ahead.WaitStarted(i);
            auto p = ahead.Take(i);
            EXPECT_EQ(p != nullptr, s.workers > 0 && f.data.size() <= 200000);
            if (!p) continue;
            ASSERT_EQ(p->Opened, f.exists);
            if (!f.exists) continue;
            EXPECT_EQ(p->Stat.st_size, int64_t(f.data.size()));
            EXPECT_EQ(p->Read, int64_t(f.data.size()));
            EXPECT_EQ(p->Error, 0);
            EXPECT_EQ(~p->Crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), uInt(f.data.size()))));
            // Every read is reported, the last one empty, and they add up to the file.
            ASSERT_FALSE(p->Reads.empty());
            EXPECT_EQ(p->Reads.back(), 0u);
            int64_t sum = 0;
            for (uint32_t n : p->Reads) sum += n;
            EXPECT_EQ(sum, int64_t(f.data.size()));
            EXPECT_EQ(p->Stored, f.store);
            std::string data(p->Data.begin(), p->Data.end());
            if (f.store) {
                EXPECT_EQ(data, f.data);
                EXPECT_EQ(p->Reads.size(), f.data.size() / zip::StoreBlock + (f.data.size() % zip::StoreBlock ? 1 : 0) + 1);
                continue;
            }
            zip::TDeflater::TResult r;
            std::string want = OurDeflate(f.data, s.level, &r);
            EXPECT_TRUE(data == want) << data.size() << " bytes, in turn " << want.size();
            EXPECT_EQ(p->Result.Method, r.Method);
            EXPECT_EQ(p->Result.Text, r.Text);
            EXPECT_EQ(p->Result.CompressedSize, r.CompressedSize);
        }
        // Not a regular file: refused as a source.
        ahead.WaitStarted(files.size());
        auto folder = ahead.Take(files.size());
        ASSERT_EQ(folder != nullptr, s.workers > 0);
        if (folder) {
            EXPECT_FALSE(folder->Opened);
        }
    }
    // A job no worker has started is the caller's: Take declines it, and the workers
    // never pack it afterwards.
    zip::TPackAhead idle(jobs, 6, 0, 1 << 20, 200000);
    EXPECT_EQ(idle.WaitIdle(), 0u);
    EXPECT_EQ(idle.Take(0), nullptr);
}

TEST(PackAhead, StopsWithJobsLeftOver) {
    // The writer fails or is canceled halfway: the workers stop without their files being
    // taken, also while they wait for room.
    TempDir dir;
    std::vector<zip::TPackAhead::TJob> jobs;
    for (int i = 0; i < 40; ++i) {
        std::string name = dir / ("f" + std::to_string(i));
        WriteFile(name, SampleText(20000, uint32_t(i)));
        jobs.push_back({name, false});
    }
    // However the workers finish, the budget is full once the smallest packed files that
    // reach it are done: fill of them. At the last start at most two other workers were
    // busy, so no more than fill + 2 files are ever started while nothing is taken.
    std::vector<size_t> sizes;
    for (size_t i = 0; i < jobs.size(); ++i) sizes.push_back(OurDeflate(SampleText(20000, uint32_t(i)), 6).size());
    std::sort(sizes.begin(), sizes.end());
    size_t fill = 0;
    for (size_t sum = 0; sum < 30000 && fill < sizes.size(); ++fill) sum += sizes[fill];
    ASSERT_LT(2 * (fill + 2), jobs.size());
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "files taken" : "nothing taken");
        zip::TPackAhead ahead(jobs, 6, 3, 30000, 1 << 20);
        size_t started = ahead.WaitIdle();
        EXPECT_GE(started, 1u);
        EXPECT_LE(started, fill + 2);
        if (take) {
            // Taking every file started makes room: the workers go on, and stop for room again
            // well short of the end.
            for (size_t i = 0; i < started; ++i) {
                auto p = ahead.Take(i);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->Read, 20000);
            }
            size_t later = ahead.WaitIdle();
            EXPECT_GT(later, started);
            EXPECT_LE(later, started + fill + 2);
        }
        // The destructor then stops workers that wait for room with jobs left over.
    }
}

}  // namespace
