// The built udpchat.exe as the system loads it: every resource under Russian, the version record
// as it is, and a manifest that gets the themed controls and a DPI-aware process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// CMake gives the path as the build machine sees it; Wine shows that file system as Z:.
const wchar_t* ExePath() {
    static const std::wstring path = [] {
        const std::string unix = UDPCHAT_EXE;
        std::wstring path = unix.front() == '/' ? L"Z:" : L"";
        for (char c : unix) path.push_back(c == '/' ? L'\\' : wchar_t(c));
        return path;
    }();
    return path.c_str();
}

class Executable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FModule = LoadLibraryExW(ExePath(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (FModule) FreeLibrary(FModule);
    }
    static HMODULE FModule;
};
HMODULE Executable::FModule = nullptr;

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
    return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR out) {
    EnumResourceLanguagesW(module, type, name, &CollectLanguage, out);
    return TRUE;
}

std::string Manifest(HMODULE module) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
}

TEST_F(Executable, EveryResourceIsRussian) {
    ASSERT_NE(FModule, nullptr) << "cannot load " << GetLastError();
    const struct {
        LPCWSTR type;
        const char* name;
    } kinds[] = {{MAKEINTRESOURCEW(3), "icon"},         {MAKEINTRESOURCEW(14), "icon group"},
                 {MAKEINTRESOURCEW(16), "version"},     {MAKEINTRESOURCEW(24), "manifest"}};
    for (const auto& kind : kinds) {
        std::vector<WORD> languages;
        EnumResourceNamesW(FModule, kind.type, &CollectName, reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_FALSE(languages.empty()) << kind.name;
        for (WORD language : languages) EXPECT_EQ(language, 0x0419) << kind.name;
    }
}

TEST_F(Executable, TheVersionRecordIsRussianCodePage1251) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(ExePath(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(ExePath(), 0, size, record.data()));
    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0419);
    EXPECT_EQ(translation[1], 1251);
    wchar_t* version = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\StringFileInfo\\041904E3\\FileVersion",
                               reinterpret_cast<void**>(&version), &length));
    EXPECT_STREQ(version, L"1.0.0.0");
}

TEST_F(Executable, TheManifestAsksForCommonControls6AndDpiAwareness) {
    ASSERT_NE(FModule, nullptr);
    const std::string manifest = Manifest(FModule);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos) << manifest;

    // What the system makes of it: under the exe's activation context a button is the themed
    // library's, which alone answers BCM_GETIDEALSIZE.
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = ExePath();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the system refuses the manifest: " << GetLastError();
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(context, &cookie));
    HWND button = CreateWindowExW(0, L"BUTTON", L"Отправить", WS_POPUP | BS_PUSHBUTTON, 0, 0, 75, 25, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    SIZE ideal{};
    const bool themed = button && SendMessageW(button, 0x1601 /* BCM_GETIDEALSIZE */, 0, LPARAM(&ideal));
    if (button) DestroyWindow(button);
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
    EXPECT_TRUE(themed) << "a button under the exe's manifest is not Common Controls 6's";

    // And without it, the plain one: the check above tells the two apart.
    HWND plain = CreateWindowExW(0, L"BUTTON", L"", WS_POPUP, 0, 0, 75, 25, nullptr, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(SendMessageW(plain, 0x1601, 0, LPARAM(&ideal)));
    DestroyWindow(plain);
}

}  // namespace
