// The program's resources as Windows reads them: the version block through the version API, and the default
// window icon as the GUI executable that carries them loads it.

#include "test_resources.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using test_support::beside_test;
using test_support::source_pixels;
using test_support::wide;

// SetUp copies the whole version resource of the resources executable once per test, and value()
// looks entries up inside that copy, so the pointers it returns point into block and live only as
// long as the fixture.
class VersionBlock : public testing::Test {
protected:
    void SetUp() override
    {
        const auto program = beside_test(L"sorvi_resources.exe");
        DWORD ignored = 0;
        // A size of zero means the version resource could not be found or read, so the test stops
        // here and reports the error code.
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
        ASSERT_NE(size, 0u) << GetLastError();
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data())) << GetLastError();
    }

    // Returns null when the path is not in the block; the optional length is set only on success.
    template <class T> const T* value(const wchar_t* path, UINT* length = nullptr)
    {
        void* found = nullptr;
        UINT size = 0;
        if (!VerQueryValueW(block.data(), path, &found, &size))
            return nullptr;
        if (length)
            *length = size;
        return static_cast<const T*>(found);
    }

    std::vector<std::uint8_t> block;
};

TEST_F(VersionBlock, FixedPartNamesTheVersionAndAnApplication)
{
    const auto* fixed = value<VS_FIXEDFILEINFO>(L"\\");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 0.3.1.0, from the project's version.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(SORVI_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(std::string(SORVI_VERSION), "0.3.1");
    // The version is packed as major and minor in the high and low halves of the MS word and patch
    // in the high half of the LS word, so 0.3.1 gives 0x00000003 and 0x00010000.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
}

TEST_F(VersionBlock, OneLanguageNeutralStringTable)
{
    UINT length = 0;
    // The translation entry is a list of language and code page word pairs; its reported length is
    // in bytes, so 4 means exactly one pair.
    const auto* translation = value<WORD>(L"\\VarFileInfo\\Translation", &length);
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    struct Entry {
        const wchar_t* name;
        std::wstring text;
    };
    const Entry entries[] = {
        { L"CompanyName", wide(SORVI_PUBLISHER) },
        { L"FileDescription", wide(SORVI_PRODUCT_NAME) },
        { L"FileVersion", wide(SORVI_VERSION) },
        { L"ProductName", wide(SORVI_PRODUCT_NAME) },
        { L"ProductVersion", wide(SORVI_VERSION) },
    };
    EXPECT_EQ(wide(SORVI_PRODUCT_NAME), L"Sorvi");
    for (const auto& entry : entries) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(entry.name)));
        const auto* text
            = value<wchar_t>((std::wstring(L"\\StringFileInfo\\000004b0\\") + entry.name).c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::wstring(text), entry.text);
    }
}

// The GUI executable loads its own icon group 32512 at the system's icon size and writes what it got.
TEST(ProgramIcon, TheExecutableLoadsItsOwnIconGroup)
{
    const auto output = beside_test(L"program_icon.bin");
    std::filesystem::remove(output);
    // The output path is quoted because the test folder may contain blanks; the probe exits with 2
    // unless it sees exactly one argument.
    ASSERT_EQ(test_support::run_and_wait(L"sorvi_resources.exe", L"\"" + output.wstring() + L"\""), 0u);

    std::ifstream in(output, std::ios::binary);
    const std::vector<std::uint8_t> written { std::istreambuf_iterator<char>(in), {} };
    ASSERT_GE(written.size(), 8u);
    // The probe writes width and height little-endian, so each is rebuilt from four bytes, the
    // lowest first.
    const std::uint32_t width = written[0] | written[1] << 8 | written[2] << 16 | written[3] << 24;
    const std::uint32_t height = written[4] | written[5] << 8 | written[6] << 16 | written[7] << 24;
    EXPECT_EQ(width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON)));
    EXPECT_EQ(height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)));
    // These asserts stop the test before the pixel comparison when the system icon size is not 32,
    // since the stored source pixels are only compared as the 32-pixel image.
    ASSERT_EQ(width, 32u) << "the comparison below is with the group's 32-pixel image";
    ASSERT_EQ(height, 32u);
    // Everything after the 8-byte header is the RGBA pixels, compared byte for byte with the
    // source resource.
    const std::vector<std::uint8_t> rgba(written.begin() + 8, written.end());
    EXPECT_EQ(rgba, source_pixels(TEST_PROGRAM_PIXELS));
}

} // namespace
