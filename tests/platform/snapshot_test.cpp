// Window pictures: painting into a DIB read back as RGB rows, and those rows written as a
// PNG that libpng reads back pixel for pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <stdexcept>

#include "platform/gdi/snapshot.h"
#include "test_support/temp_dir.h"

namespace {

// A red square on blue, painted through the device context as a form would be.
bool paintSquare(gdi::HDC dc) {
    gdi::RECT all{0, 0, 7, 5}, square{2, 1, 4, 3};
    gdi::HBRUSH blue = gdi::CreateSolidBrush(gdi::RGB(0, 0, 255));
    gdi::HBRUSH red = gdi::CreateSolidBrush(gdi::RGB(255, 0, 0));
    gdi::FillRect(dc, &all, blue);
    gdi::FillRect(dc, &square, red);
    gdi::DeleteObject(blue);
    gdi::DeleteObject(red);
    return true;
}

TEST(Snapshot, CapturesRgbRowsTopFirstAndWritesThemAsPng) {
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(gdi::CaptureRgb(7, 5, paintSquare, rgb));  // 7 pixels: rows padded in the DIB
    ASSERT_EQ(rgb.size(), 7u * 5u * 3u);
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * 7 + size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(at(2, 1), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(at(3, 2), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(at(4, 2), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(at(6, 4), (std::vector<int>{0, 0, 255}));

    qztest::TempDir dir;
    const std::string path = dir.file("square.png");
    gdi::WritePngRgb(path, 7, 5, rgb);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(back, rgb);
}

TEST(Snapshot, RefusesEmptyHugeAndFailedPaintsAndUnwritableFiles) {
    std::vector<uint8_t> rgb;
    auto ok = [](gdi::HDC) { return true; };
    EXPECT_FALSE(gdi::CaptureRgb(0, 5, ok, rgb));
    EXPECT_FALSE(gdi::CaptureRgb(5, -1, ok, rgb));
    EXPECT_FALSE(gdi::CaptureRgb(1 << 14, 1 << 14, ok, rgb));
    EXPECT_FALSE(gdi::CaptureRgb(4, 4, [](gdi::HDC) { return false; }, rgb));
    EXPECT_THROW(gdi::CaptureRgb(4, 4, [](gdi::HDC) -> bool { throw std::runtime_error("paint"); }, rgb),
                 std::runtime_error);

    qztest::TempDir dir;
    rgb.assign(4 * 4 * 3, 0);
    const std::string missing = dir.file("no/such/dir/x.png");
    EXPECT_THROW(gdi::WritePngRgb(missing, 4, 4, rgb), std::runtime_error);
    EXPECT_THROW(gdi::WritePngRgb(dir.file("short.png"), 4, 5, rgb), std::runtime_error);  // fewer rows than said
    EXPECT_FALSE(std::filesystem::exists(dir.file("short.png")));
}

}  // namespace
