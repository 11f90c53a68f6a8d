// The declared platform types keep the Windows layouts, so that a build against these
// declarations could talk to the real service.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/qel_platform.h"

TEST(PlatformLayout, MatchesWindowsX64) {
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(PROPERTYKEY), 20u);
    EXPECT_EQ(sizeof(PROPVARIANT), 24u);
    EXPECT_EQ(offsetof(PROPVARIANT, pwszVal), 8u);
    EXPECT_EQ(sizeof(STATSTG), 80u);
    EXPECT_EQ(offsetof(STATSTG, cbSize), 16u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_EQ(sizeof(ULONG), 4u);
    EXPECT_EQ(sizeof(WCHAR), 2u);
}

TEST(PlatformLayout, ResultCodesAndKeys) {
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), 0x80070490u);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY)), 0x80070091u);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_INVALID_NAME)), 0x8007007Bu);
    EXPECT_EQ(WPD_OBJECT_SIZE.pid, 11u);
    EXPECT_TRUE(IsEqualGUID(WPD_OBJECT_SIZE.fmtid, WPD_OBJECT_NAME.fmtid));
    EXPECT_EQ(WPD_CONTENT_TYPE_FOLDER.Data1, 0x27E2E392u);
}
