// The resources of a Windows program of this build, read back from this test
// program, which carries them like every other.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/default_icon.hpp"

namespace {

// Sized for the longest wide path; the call's return value, the characters written without the
// terminator, trims the string.
std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Looks in this test program's own module; a missing resource gives an empty span, and callers
// check sizes before indexing.
std::span<const std::uint8_t> resource(const wchar_t* type, WORD id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) {
    return {};
  }
  HGLOBAL loaded = LoadResource(nullptr, found);
  return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

// Little-endian by default: the loop starts at the last byte, so 28 00 00 00 reads as 40; with
// big_endian it starts at the first byte, as PNG fields need.
std::uint32_t read32(std::span<const std::uint8_t> data, std::size_t at, bool big_endian = false) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = data[at + (big_endian ? i : 3 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

// Little-endian 16-bit read, as the icon directory and bitmap header store their fields.
std::uint16_t read16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

class VersionResource : public ::testing::Test {
protected:
  // Loads the whole version block of this program once per test; a zero size or failed read stops
  // the test with the system error code.
  void SetUp() override {
    const std::wstring path = own_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0U) << GetLastError();
    m_data.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, m_data.data())) << GetLastError();
  }

  // Returns an empty span when the block is absent, so callers check size before indexing.
  template <typename T>
  std::span<const T> query(const std::wstring& block) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_data.data(), block.c_str(), &value, &length)) {
      return {};
    }
    // String values count characters, with the terminator; others count bytes.
    const std::size_t count = block.starts_with(L"\\StringFileInfo") ? length : length / sizeof(T);
    return {static_cast<const T*>(value), count};
  }

  std::vector<std::uint8_t> m_data;
};

TEST_F(VersionResource, FixedPartNamesAnApplicationForWindowsNt) {
  // The root block holds one VS_FIXEDFILEINFO, so its byte length divided by the struct size gives
  // exactly one element.
  const auto fixed = query<VS_FIXEDFILEINFO>(L"\\");
  ASSERT_EQ(fixed.size(), 1U);
  EXPECT_EQ(fixed[0].dwSignature, 0xFEEF04BDU);
  // 0.1.0.0: major and minor in the high word, patch and build in the low one.
  EXPECT_EQ(fixed[0].dwFileVersionMS, 0x00000001U);
  EXPECT_EQ(fixed[0].dwFileVersionLS, 0U);
  EXPECT_EQ(fixed[0].dwProductVersionMS, 0x00000001U);
  EXPECT_EQ(fixed[0].dwProductVersionLS, 0U);
  EXPECT_EQ(fixed[0].dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
  EXPECT_EQ(fixed[0].dwFileFlags, 0U);
  EXPECT_EQ(fixed[0].dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed[0].dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed[0].dwFileSubtype, 0U);
}

// Language 0 and code page 0x04B0 (1200, UTF-16), stored as two WORDs, which is also why the
// string path below reads 000004b0.
TEST_F(VersionResource, OneTranslationForTheNeutralLanguageInUnicode) {
  const auto translation = query<WORD>(L"\\VarFileInfo\\Translation");
  ASSERT_EQ(translation.size(), 2U);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

TEST_F(VersionResource, StringTableOfThatLanguage) {
  const std::array<std::pair<std::wstring_view, std::wstring_view>, 5> expected{{
      {L"CompanyName", L"ornby"},
      {L"FileDescription", L"Vantelo"},
      {L"FileVersion", L"0.1.0"},
      {L"ProductName", L"Vantelo"},
      {L"ProductVersion", L"0.1.0"},
  }};
  for (const auto& [name, value] : expected) {
    // String values end in a terminator, so wstring_view on the raw pointer stops at the value's
    // end.
    const auto text = query<wchar_t>(L"\\StringFileInfo\\000004b0\\" + std::wstring(name));
    ASSERT_FALSE(text.empty()) << std::string(name.begin(), name.end());
    EXPECT_EQ(std::wstring_view(text.data()), value) << std::string(name.begin(), name.end());
  }
}

// One entry of the group icon directory as the tests need it; side is widened so a stored 0 can
// stand for 256.
struct GroupEntry {
  unsigned side;
  std::uint16_t bit_count;
  std::uint32_t bytes;
  std::uint16_t id;
};

// The directory has a 6-byte header with its count at offset 4, then 14-byte entries: width at +0,
// bit count at +6, image size at +8 and icon id at +12. The loop stops early if the data is
// shorter than the count claims.
std::vector<GroupEntry> icon_group() {
  const auto group = resource(RT_GROUP_ICON, 32512);
  std::vector<GroupEntry> entries;
  if (group.size() < 6) {
    return entries;
  }
  const unsigned count = read16(group, 4);
  for (unsigned i = 0; i < count && 6 + (i + 1) * 14 <= group.size(); ++i) {
    const std::size_t at = 6 + i * 14;
    entries.push_back({group[at] == 0 ? 256U : group[at], read16(group, at + 6), read32(group, at + 8),
                       read16(group, at + 12)});
  }
  return entries;
}

TEST(ApplicationIcon, GroupHoldsFourSizes) {
  const auto entries = icon_group();
  ASSERT_EQ(entries.size(), 4U);
  std::vector<unsigned> sides;
  for (const auto& entry : entries) {
    sides.push_back(entry.side);
    EXPECT_EQ(entry.bit_count, 32);
    // Each entry names a separate icon resource whose size must match the group's byte count.
    const auto image = resource(RT_ICON, entry.id);
    EXPECT_EQ(image.size(), entry.bytes) << entry.side;
    // The system can make an icon of each.
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()), TRUE,
                                          0x00030000, static_cast<int>(entry.side), static_cast<int>(entry.side), 0);
    EXPECT_NE(icon, nullptr) << entry.side;
    if (icon != nullptr) {
      DestroyIcon(icon);
    }
  }
  // Entries must appear in this order, smallest first.
  EXPECT_EQ(sides, (std::vector<unsigned>{16, 32, 128, 256}));
}

TEST(ApplicationIcon, SmallSizesAreBitmapsAndTheLargestIsPng) {
  for (const auto& entry : icon_group()) {
    const auto image = resource(RT_ICON, entry.id);
    ASSERT_GE(image.size(), 40U);
    if (entry.side == 256) {
      // The 256 image is PNG: after the 8-byte signature come the chunk length, the IHDR tag at
      // 12, big-endian width and height at 16 and 20, then bit depth and colour type.
      static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      ASSERT_TRUE(std::equal(signature.begin(), signature.end(), image.begin()));
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(image.data()) + 12, 4), "IHDR");
      EXPECT_EQ(read32(image, 16, true), 256U);
      EXPECT_EQ(read32(image, 20, true), 256U);
      EXPECT_EQ(image[24], 8);  // bits a channel
      EXPECT_EQ(image[25], 6);  // RGBA
    } else {
      // Smaller images start with a 40-byte bitmap header whose height is twice the side.
      EXPECT_EQ(read32(image, 0), 40U) << entry.side;  // BITMAPINFOHEADER
      EXPECT_EQ(read32(image, 4), entry.side);
      EXPECT_EQ(read32(image, 8), entry.side * 2);  // colour and mask
      EXPECT_EQ(read16(image, 14), 32);
      EXPECT_EQ(read32(image, 16), static_cast<std::uint32_t>(BI_RGB));
    }
  }
}

TEST(ApplicationIcon, SmallestImageIsTheDefaultWindowIcon) {
  const auto entries = icon_group();
  const auto small = std::find_if(entries.begin(), entries.end(), [](const GroupEntry& e) { return e.side == 16; });
  ASSERT_NE(small, entries.end());
  const auto image = resource(RT_ICON, small->id);
  // Requires the header plus 16 × 16 pixels of 4 bytes before indexing.
  ASSERT_GE(image.size(), 40U + 16U * 16U * 4U);
  const auto window_icon = vantelo::shell::default_window_icon_rgba();
  for (std::size_t row = 0; row < 16; ++row) {
    for (std::size_t column = 0; column < 16; ++column) {
      // Bitmap rows run bottom to top in blue, green, red, alpha.
      const std::size_t bitmap = 40 + ((15 - row) * 16 + column) * 4;
      const std::size_t rgba = (row * 16 + column) * 4;
      ASSERT_EQ(image[bitmap + 2], window_icon[rgba]) << row << "," << column;
      ASSERT_EQ(image[bitmap + 1], window_icon[rgba + 1]) << row << "," << column;
      ASSERT_EQ(image[bitmap], window_icon[rgba + 2]) << row << "," << column;
      ASSERT_EQ(image[bitmap + 3], window_icon[rgba + 3]) << row << "," << column;
    }
  }
}

TEST(Manifest, OnlyAsksForVersionSixOfTheCommonControls) {
  const auto data = resource(RT_MANIFEST, 1);
  ASSERT_FALSE(data.empty());
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::multiset<std::string> elements;
  // Collects the name of each opening tag, skipping closing tags and the XML declaration; a
  // multiset so a repeated element would also fail the comparison.
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text[at + 1] != '/' && text[at + 1] != '?') {
      const std::size_t end = text.find_first_of(" \t\r\n/>", at + 1);
      elements.emplace(text.substr(at + 1, end - at - 1));
    }
  }
  EXPECT_EQ(elements, (std::multiset<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));
  // Each attribute is searched as a plain substring anywhere in the manifest.
  for (const char* attribute : {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")",
                                R"(version="6.0.0.0")", R"(processorArchitecture="*")",
                                R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"}) {
    EXPECT_NE(text.find(attribute), std::string_view::npos) << attribute;
  }
}

TEST(Manifest, CommonControlsComeFromTheSideBySideAssembly) {
  // Wine's version 6 reports 5.81 as its version too: the file that loaded
  // tells them apart.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(controls, path.data(), static_cast<DWORD>(path.size())));
  // Lowercased so the search does not depend on how the path is cased.
  std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << std::string(path.begin(), path.end());
  EXPECT_NE(path.find(L"common-controls"), std::wstring::npos);
  FreeLibrary(controls);
}

} // namespace
