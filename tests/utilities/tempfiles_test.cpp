/*
 * Checks that temporary names are made in the folder that TMPDIR names and that each call creates
 * a distinct empty file, readable and writable only by its owner, named with a Temp prefix and a
 * .tmp extension.
 */
#include "utilities/tempfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(TempFiles, NewEmptyPrivateFilesInTheTemporaryFolder) {
    qztest::TempDir dir;
    qztest::EnvVar tmp("TMPDIR", dir.path());
    EXPECT_EQ(utilities::GetTempDirectory(), dir.path() + "/");
    std::string a = utilities::MakeTempFileName(), b = utilities::MakeTempFileName();
    EXPECT_NE(a, b);
    for (const auto& f : {a, b}) {
        EXPECT_EQ(fs::path(f).parent_path(), fs::path(dir.path()));
        EXPECT_EQ(fs::path(f).filename().string().rfind("Temp", 0), 0u) << f;
        EXPECT_EQ(fs::path(f).extension(), ".tmp");
        EXPECT_EQ(fs::file_size(f), 0u);
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    tmp.Set(dir.path() + "/missing");
    // An empty string signals failure when the folder is missing.
    EXPECT_EQ(utilities::MakeTempFileName(), "");
}

}  // namespace
