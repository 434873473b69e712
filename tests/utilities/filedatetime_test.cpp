// Setting file and folder times to one moment in DOS date and time precision.
#include "utilities/filedatetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/vcl/dialogs.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"
#include "utilities/datetimeform.h"
#include "utilities/context_menu.h"

namespace fs = std::filesystem;
using namespace utilities;

namespace {

// Every test runs under one fixed time zone that has a summer time rule, so the local time to
// epoch conversions behind the expected values do not depend on the machine's own zone.
class FileDateTime : public ::testing::Test {
protected:
    // The TZ member is built before SetUp runs, so tzset here makes the C library read that zone
    // before any conversion.
    void SetUp() override { tzset(); }
    void TearDown() override {
        // Ending the variable before tzset lets the re-read see the environment as the EnvVar
        // leaves it, not the test zone.
        FTz.reset();
        tzset();
    }
    // Held in an optional so that TearDown can end it at a chosen point instead of at fixture
    // destruction.
    std::optional<qztest::EnvVar> FTz{std::in_place, "TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
};

time_t MTime(const std::string& p) {
    struct stat st;
    stat(p.c_str(), &st);
    return st.st_mtime;
}
time_t ATime(const std::string& p) {
    struct stat st;
    stat(p.c_str(), &st);
    return st.st_atime;
}

// Packing keeps seconds only in steps of two, so 31 and 30 pack alike and unpack as 30; dates
// outside 1980 to 2099 pack to 0, and unpacking rejects 0 and an impossible day such as 31
// February.
TEST_F(FileDateTime, Packing) {
    EXPECT_EQ(PackDosDateTime(2024, 7, 15, 10, 15, 31), PackDosDateTime(2024, 7, 15, 10, 15, 30));
    EXPECT_EQ(PackDosDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(PackDosDateTime(2099, 12, 31, 23, 59, 59), 0xEF9FBF7Du);
    EXPECT_EQ(PackDosDateTime(2100, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59), 0u);
    std::tm t;
    ASSERT_TRUE(UnpackDosDateTime(PackDosDateTime(2024, 7, 15, 10, 15, 31), t));
    EXPECT_EQ(t.tm_sec, 30);
    EXPECT_FALSE(UnpackDosDateTime(0, t));
    EXPECT_FALSE(UnpackDosDateTime(PackDosDateTime(2023, 2, 31, 0, 0, 0), t));
}

// Judging by the checks, the flags {true, false, true} ask for creation and modification times
// while leaving access time alone.
TEST_F(FileDateTime, SetsChosenTimesOfFilesAndFolders) {
    qztest::TempDir dir;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) std::ofstream(dir.file(n)) << n;
    fs::create_directory(dir.file("sub"));
    rtl::TStringList files;
    for (const char* n : {"a.txt", "missing.txt", "sub"}) files.Add(dir.file(n));
    time_t oldA = ATime(dir.file("a.txt"));

    // While the scope lives, messages go to the scripted service and are kept in its transcript.
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    ApplyFileDateTime(files, PackDosDateTime(2024, 7, 15, 10, 15, 31), {true, false, true});
    // 10:15:30 local summer time in Central Europe is 08:15:30 UTC.
    const time_t expected = 1721031330;
    EXPECT_EQ(MTime(dir.file("a.txt")), expected);
    EXPECT_EQ(MTime(dir.file("sub")), expected);
    EXPECT_EQ(ATime(dir.file("a.txt")), oldA);
    // The count covers all three names, the missing one too; each of a.txt and missing.txt gets a
    // second message, about its creation time and a handle error, and sub gets one.
    ASSERT_EQ(dialogs.Transcript.size(), 6u);
    EXPECT_NE(dialogs.Transcript[0].find("File Count:3"), std::string::npos);
    EXPECT_NE(dialogs.Transcript[1].find(dir.file("a.txt")), std::string::npos);
    EXPECT_NE(dialogs.Transcript[2].find("creation time"), std::string::npos);
    EXPECT_NE(dialogs.Transcript[3].find(dir.file("missing.txt")), std::string::npos);
    EXPECT_NE(dialogs.Transcript[4].find("Handle Error"), std::string::npos);
    EXPECT_NE(dialogs.Transcript[5].find(dir.file("sub")), std::string::npos);

    std::tm first;
    // Reading the first file back gives 30 seconds for the 31 that was asked for, the two-second
    // step.
    ASSERT_TRUE(LoadFromFirstFile(files, first));
    EXPECT_EQ(first.tm_year + 1900, 2024);
    EXPECT_EQ(first.tm_hour, 10);
    EXPECT_EQ(first.tm_min, 15);
    EXPECT_EQ(first.tm_sec, 30);

    // Access time only; nothing checked; a year out of range: modification times stay.
    rtl::TStringList b;
    b.Add(dir.file("b.txt"));
    time_t oldB = MTime(dir.file("b.txt"));
    ApplyFileDateTime(b, PackDosDateTime(2001, 1, 2, 3, 4, 6), {false, true, false});
    EXPECT_EQ(ATime(dir.file("b.txt")), 978401046);
    EXPECT_EQ(MTime(dir.file("b.txt")), oldB);
    // A year past 2099 packs to 0, so even with every flag set nothing changes.
    ApplyFileDateTime(b, PackDosDateTime(2100, 1, 1, 0, 0, 0), {true, true, true});
    EXPECT_EQ(MTime(dir.file("b.txt")), oldB);
    ApplyFileDateTime(b, PackDosDateTime(2020, 1, 1, 0, 0, 0), {});
    EXPECT_EQ(MTime(dir.file("b.txt")), oldB);
}

TEST_F(FileDateTime, DialogThroughTheHandler) {
    qztest::TempDir dir;
    std::ofstream(dir.file("f.txt")) << "x";
    rtl::TStringList first;
    first.Add(dir.file("f.txt"));
    // Gives the file a known modification time, so the dialog can be checked for showing it.
    ApplyFileDateTime(first, PackDosDateTime(2010, 5, 6, 7, 8, 10), {false, false, true});

    TQZUtilities h;
    h.Initialize({dir.file("f.txt")});
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    int shownYear = 0, shownHour = 0;
    // The queued callback runs when the form is shown modally; the form opens with no time box
    // checked and fields filled from the first file.
    dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TfmDateTime&>(f);
        EXPECT_EQ(d.Caption, "Set File Date/Time");
        EXPECT_FALSE(d.cbCreate->Checked || d.cbAccess->Checked || d.cbModify->Checked);
        shownYear = d.dtpDate->Year;
        shownHour = d.dtpTime->Hour;
        d.dtpDate->Year = 2022;
        d.dtpTime->Hour = 23;
        d.cbModify->Checked = true;
        d.btnOK->Click();
    });
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdSetDateTime}), com::S_OK);
    EXPECT_EQ(shownYear, 2010);
    EXPECT_EQ(shownHour, 7);
    std::tm t;
    ASSERT_TRUE(LoadFromFirstFile(first, t));
    EXPECT_EQ(t.tm_year + 1900, 2022);
    // Month and seconds keep their old values: only the edited year and hour change.
    EXPECT_EQ(t.tm_mon + 1, 5);
    EXPECT_EQ(t.tm_hour, 23);
    EXPECT_EQ(t.tm_sec, 10);

    // Cancel changes nothing.
    dialogs.PushModal(vcl::mrCancel, [](vcl::TCustomForm& f) { dynamic_cast<TfmDateTime&>(f).dtpDate->Year = 2030; });
    // A cancelled dialog still returns S_OK.
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdSetDateTime}), com::S_OK);
    ASSERT_TRUE(LoadFromFirstFile(first, t));
    EXPECT_EQ(t.tm_year + 1900, 2022);
}

}  // namespace
