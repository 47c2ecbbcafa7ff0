/*
 * Tests for emptying the runtime capture folder and deleting single capture files, each test
 * running in its own fresh folder under the test temp root. clean_capture_folder returns either a
 * count of the folder's top-level entries or an error text. A folder that is absent yields zero
 * and is not created, and a folder that exists is emptied and left standing. remove_capture_file
 * treats a missing file as already done and writes one stderr line for any other failure.
 */
#include "dictation/capture_files.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dictation/project_paths.hpp"
#include "../support/system_error_texts.hpp"
#include "../support/path_text.hpp"

namespace vantelo::dictation {
namespace {

namespace fs = std::filesystem;

// The four bytes only make the file exist with some content; none of these tests reads it back.
void touch(const fs::path& path) { std::ofstream(path) << "RIFF"; }

class CaptureFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test gets a subfolder named after itself, and remove_all clears whatever an earlier run
    // left there before the folder is made again.
    m_dir = fs::path(VANTELO_TEST_TMP) / "capture_files_test" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  fs::path m_dir;
};

TEST_F(CaptureFiles, AnAbsentFolderCountsNothingAndIsNotCreated) {
  EXPECT_EQ(clean_capture_folder(m_dir / "runtime-captures"), 0U);
  EXPECT_FALSE(fs::exists(m_dir / "runtime-captures"));
}

TEST_F(CaptureFiles, AnEmptyFolderIsMadeAgain) {
  fs::create_directory(m_dir / "runtime-captures");
  EXPECT_EQ(clean_capture_folder(m_dir / "runtime-captures"), 0U);
  EXPECT_TRUE(fs::is_directory(m_dir / "runtime-captures"));
}

TEST_F(CaptureFiles, TopLevelEntriesAreCountedAndEverythingGoes) {
  const fs::path folder = m_dir / "runtime-captures";
  fs::create_directories(folder / "nested");
  touch(folder / "capture-1.wav");
  touch(folder / "capture-2.wav");
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    touch(folder / "nested" / name);
  }
  // Three entries: the two top-level WAV files plus the nested folder. The three files inside the
  // folder are removed but not counted.
  EXPECT_EQ(clean_capture_folder(folder), 3U);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(CaptureFiles, AFileInTheFoldersPlaceFailsTheListingAndStays) {
  touch(m_dir / "runtime-captures");
  const auto cleaned = clean_capture_folder(m_dir / "runtime-captures");
  ASSERT_FALSE(cleaned);
  // system_error_text picks the expected text for the platform: the POSIX message or the Win32
  // error.
  EXPECT_EQ(cleaned.error(), testing::system_error_text("Not a directory (os error 20)", testing::win32::not_a_folder));
  EXPECT_TRUE(fs::is_regular_file(m_dir / "runtime-captures"));
}

TEST_F(CaptureFiles, RemovingReportsOnlyRealFailures) {
  touch(m_dir / "capture.wav");
  touch(m_dir / "a-file");
  fs::create_directories(m_dir / "held" / "inside");

  ::testing::internal::CaptureStderr();
  remove_capture_file(m_dir / "capture.wav");
  remove_capture_file(m_dir / "capture.wav");         // already gone
  // A path that runs through a regular file fails with not-a-directory, and this is treated like a
  // file that is already gone.
  remove_capture_file(m_dir / "a-file" / "capture");  // not a directory on the way
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(m_dir / "capture.wav"));

  // Something that cannot be deleted: one line, and the caller goes on.
  ::testing::internal::CaptureStderr();
  // A non-empty folder cannot be removed as a single file, so this is the one case that must be
  // reported.
  remove_capture_file(m_dir / "held");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to remove runtime capture file " + testing::path_text(m_dir / "held") +
                ": " + testing::system_error_text("Directory not empty (os error 39)", testing::win32::access_denied) +
                "\n");
  EXPECT_TRUE(fs::exists(m_dir / "held"));
}

TEST(StaleCaptures, TheBuiltInCaptureFolderIsEmptied) {
  const auto folder = resolve_capture_dir();
  ASSERT_TRUE(folder) << folder.error();
  fs::create_directories(*folder);
  touch(*folder / "left-over.wav");
  // clean_stale_captures empties the folder given by resolve_capture_dir, and its one left-over
  // file gives a count of 1.
  EXPECT_EQ(clean_stale_captures(), 1U);
  EXPECT_TRUE(fs::is_empty(*folder));
}

} // namespace
} // namespace vantelo::dictation
