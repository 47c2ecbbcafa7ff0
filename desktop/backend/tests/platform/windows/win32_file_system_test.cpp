/*
 * Tests check the Windows file-system layer: the roaming application-data folder, reading a file
 * only if present, replacing a file whole, clearing stale temporaries, removing files and trees,
 * making folders, counting entries, path text and a thread with a chosen stack size. A fixture
 * gives each test its own folder under roaming application data and removes it afterwards. Replace
 * tests check the content, a kept attribute, and that only the state file is left in its folder.
 * Holds by another process come from child_probe.exe in its "hold" mode, which opens a file with
 * given sharing for a given time. RoamingFolderMissing points the registry's AppData values at a
 * missing folder and restores them when destroyed. Failures are matched against os_error_text of a
 * system code or checked for an "(os error" part.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"
#include "platform/windows/known_folder_app_data.hpp"
#include "windows_test_support.hpp"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;

// Reads the file whole in binary, apart from the code under test; a missing file reads as empty.
std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Binary, so content lands byte for byte, replacing what the file held.
void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Names directly in the folder, used to show that no temporary or backup was left beside the state
// file.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The state file's place in the user's roaming application data, under an
// identifier of this test run's own.
class StateFileInRoamingAppData : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the identifier keeps parallel runs from sharing a folder.
    const auto data = roaming_app_data_dir("com.ornby.quillet.test-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(data.has_value()) << data.error();
    m_root = *data;
    m_folder = m_root / "quillet";
    m_state = m_folder / "state.json";
    // Making m_folder also makes m_root above it.
    ASSERT_TRUE(create_folders(m_folder).has_value());
  }
  void TearDown() override {
    std::error_code ignored;
    // Clears any hidden or read-only attribute a test set before the tree is removed; the
    // removal's error is ignored.
    SetFileAttributesW(m_state.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(m_root, ignored);
  }

  fs::path m_root;
  fs::path m_folder;
  fs::path m_state;
};

TEST_F(StateFileInRoamingAppData, LiesInTheRoamingKnownFolder) {
  wchar_t* roaming = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
  // The identifier's folder lies directly in the roaming known folder.
  EXPECT_EQ(m_root.parent_path(), fs::path(roaming));
  CoTaskMemFree(roaming);
  EXPECT_TRUE(fs::is_directory(m_folder));
}

TEST_F(StateFileInRoamingAppData, IsReplacedWholeWithoutTemporariesAndKeepsItsAttributes) {
  // A missing file and a file in a missing folder both give an empty optional, not an error.
  EXPECT_EQ(read_file_if_present(m_state).value(), std::nullopt);
  EXPECT_EQ(read_file_if_present(m_root / "missing" / "state.json").value(), std::nullopt);

  ASSERT_TRUE(replace_file_durably(m_state, "{\n  \"first\": true\n}").has_value());
  EXPECT_EQ(read_file_if_present(m_state).value(), "{\n  \"first\": true\n}");
  // Hidden is set between the two replaces, and the larger replace must keep it.
  SetFileAttributesW(m_state.c_str(), FILE_ATTRIBUTE_HIDDEN);
  const std::string larger(300000, 'x');
  ASSERT_TRUE(replace_file_durably(m_state, larger).has_value());
  EXPECT_EQ(read_all(m_state), larger);
  EXPECT_NE(GetFileAttributesW(m_state.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_EQ(names_in(m_folder), std::set<std::string>{"state.json"});
}

// A pipe's read would wait for its server to write; a device's may never end.
TEST(Win32ReadFile, OnlyAFileOnDiskIsRead) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\vantelo-not-a-file-" + std::to_wstring(GetCurrentProcessId());
  // One instance, never connected or written to, so a read on it would wait.
  HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const fs::path& path : {fs::path(pipe_name), fs::path(L"\\\\.\\NUL")}) {
    const auto content = read_file_if_present(path);
    ASSERT_FALSE(content.has_value()) << path.string();
    // Both are refused with the invalid-parameter text instead of being read.
    EXPECT_EQ(content.error(), os_error_text(ERROR_INVALID_PARAMETER)) << path.string();
  }
  CloseHandle(server);
}

// Readers in other threads see the old or the new content whole, never a
// part; a replace that meets a reader's open handle waits for it (Wine and
// Windows refuse to replace a file that is open), and one that keeps meeting
// it fails and leaves the file as it was.
TEST_F(StateFileInRoamingAppData, ReadersSeeOneWholeVersionAndAFailedReplaceLeavesTheOld) {
  // The versions differ in length as well as in byte, so any mix of the two matches neither.
  const std::string a(200000, 'a');
  const std::string b(100000, 'b');
  ASSERT_TRUE(replace_file_durably(m_state, a).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto content = read_file_if_present(m_state);
      // Counts only a read that succeeded, found the file and got neither whole version; a failed
      // read is allowed, since one can meet a replace midway.
      if (content.has_value() && *content && **content != a && **content != b) {
        torn.fetch_add(1);
      }
      // Now and then, as another program reads, so that replaces get through.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Replaces that meet the reader's open handle may fail for good, so only some need succeed.
  int replaced = 0;
  for (int i = 0; i < 200; ++i) {
    // Alternating, so every replace changes the content.
    const std::string& next = i % 2 == 0 ? b : a;
    if (replace_file_durably(m_state, next).has_value()) {
      ++replaced;
    }
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(replaced, 0);
  const std::string last = read_all(m_state);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(m_folder), std::set<std::string>{"state.json"});

  // Shared for read, write and delete, yet a replace may still be refused; either outcome passes,
  // and a refusal must leave the old content.
  HANDLE held = CreateFileW(m_state.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto refused = replace_file_durably(m_state, "new");
  CloseHandle(held);
  if (!refused.has_value()) {
    EXPECT_NE(refused.error().find(" (os error "), std::string::npos) << refused.error();
    EXPECT_EQ(read_all(m_state), last);
  }
  EXPECT_EQ(names_in(m_folder), std::set<std::string>{"state.json"});
}

// Indexers, backup tools and virus scanners hold a file open for a moment, in
// another process: a save, and the read at start-up, wait a short while for
// them, and fail with the system's text when the hold lasts.
TEST_F(StateFileInRoamingAppData, AFileAnotherProgramHoldsIsWaitedForAShortWhile) {
  // Each case names the sharing the holding process opens the file with.
  struct Case {
    const char* holder;
    DWORD share;
  };
  const Case cases[] = {
      {"sharing read", FILE_SHARE_READ},
      {"sharing read and write", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"sharing read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"sharing nothing, so that reads fail too", 0},
  };
  // The probe holds the file for hold_ms; with -1 it holds until a line comes on its input.
  const auto hold = [&](DWORD share, int hold_ms) {
    return std::vector<std::string>{path_argument(testing::sibling_program(L"child_probe.exe")), "hold",
                                    path_argument(m_state), std::to_string(share), std::to_string(hold_ms)};
  };
  // Either the access-denied or the sharing-violation text is accepted for a held file.
  const auto held_text = [](const std::string& error) {
    return error == os_error_text(ERROR_ACCESS_DENIED) || error == os_error_text(ERROR_SHARING_VIOLATION);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    write(m_state, "old");
    {
      // Held 300 ms, shorter than the save's wait, so the save must succeed.
      testing::RunningProbe briefly(hold(c.share, 300));
      ASSERT_EQ(briefly.first_line(), "ready");
      const auto saved = replace_file_durably(m_state, "new");
      EXPECT_TRUE(saved.has_value()) << saved.error();
      briefly.wait_for_exit();
    }
    EXPECT_EQ(read_all(m_state), "new");
    // Only a hold that shares nothing blocks reading, so only then is the waiting read checked.
    if (c.share == 0) {
      testing::RunningProbe briefly(hold(c.share, 300));
      ASSERT_EQ(briefly.first_line(), "ready");
      const auto read = read_file_if_present(m_state);
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, std::optional<std::string>("new"));
      briefly.wait_for_exit();
    }
    {
      testing::RunningProbe lasting(hold(c.share, -1));
      ASSERT_EQ(lasting.first_line(), "ready");
      const auto refused = replace_file_durably(m_state, "newer");
      ASSERT_FALSE(refused.has_value());
      EXPECT_TRUE(held_text(refused.error())) << refused.error();
      if (c.share == 0) {
        const auto unread = read_file_if_present(m_state);
        ASSERT_FALSE(unread.has_value());
        EXPECT_TRUE(held_text(unread.error())) << unread.error();
      }
      // The newline releases the lasting hold so the probe can exit.
      lasting.say("\n");
      lasting.wait_for_exit();
    }
    // The refused replace left "new" in place.
    EXPECT_EQ(read_all(m_state), "new");
    EXPECT_EQ(names_in(m_folder), std::set<std::string>{"state.json"});
  }
}

// The registry's two places for the roaming folder pointed at a folder that
// does not exist, for the length of a test.
class RoamingFolderMissing {
public:
  RoamingFolderMissing() {
    for (const wchar_t* key : keys) {
      Saved saved;
      saved.key = key;
      DWORD size = 0;
      // The first call, with no buffer, gets the size; RRF_NOEXPAND keeps an expandable string
      // unexpanded, so it is restored as stored.
      if (RegGetValueW(HKEY_CURRENT_USER, key, L"AppData", RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) ==
          ERROR_SUCCESS) {
        saved.data.resize(size);
        saved.present = RegGetValueW(HKEY_CURRENT_USER, key, L"AppData", RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                                     saved.data.data(), &size) == ERROR_SUCCESS;
        // Trimmed to the size the second call actually wrote.
        saved.data.resize(size);
      }
      m_saved.push_back(std::move(saved));
      const std::wstring missing = L"C:\\no-such-folder\\Roaming";
      // The size counts the ending null.
      RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppData", REG_SZ, missing.c_str(),
                      static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t)));
    }
  }
  RoamingFolderMissing(const RoamingFolderMissing&) = delete;
  RoamingFolderMissing& operator=(const RoamingFolderMissing&) = delete;
  ~RoamingFolderMissing() {
    for (const Saved& saved : m_saved) {
      if (saved.present) {
        RegSetKeyValueW(HKEY_CURRENT_USER, saved.key, L"AppData", saved.type, saved.data.data(),
                        static_cast<DWORD>(saved.data.size()));
      } else {
        // A value that was absent is deleted again rather than left pointing at the missing
        // folder.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, saved.key, L"AppData");
      }
    }
  }

private:
  static constexpr const wchar_t* keys[] = {
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
  struct Saved {
    const wchar_t* key = nullptr;
    DWORD type = 0;
    std::vector<unsigned char> data;
    bool present = false;
  };
  std::vector<Saved> m_saved;
};

TEST(Win32KnownFolder, AFolderThatCannotBeFoundFailsWithTheSystemsCode) {
  vantelo::Result<std::filesystem::path> data;
  {
    const RoamingFolderMissing missing;
    // The lookup runs inside the scope, so the registry is restored before any assert can end the
    // test.
    data = roaming_app_data_dir("com.ornby.quillet");
  }
  ASSERT_FALSE(data.has_value()) << path_argument(*data);
  EXPECT_EQ(data.error(), os_error_text(ERROR_PATH_NOT_FOUND));
  // With the values restored, the same lookup works again.
  EXPECT_TRUE(roaming_app_data_dir("com.ornby.quillet").has_value());
}

TEST_F(StateFileInRoamingAppData, AReadOnlyFileIsLeftAlone) {
  write(m_state, "old");
  SetFileAttributesW(m_state.c_str(), FILE_ATTRIBUTE_READONLY);
  const auto refused = replace_file_durably(m_state, "new");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("(os error 5)"), std::string::npos) << refused.error();
  // The refused replace left the read-only file's content as it was.
  EXPECT_EQ(read_all(m_state), "old");
  EXPECT_EQ(names_in(m_folder), std::set<std::string>{"state.json"});
}

TEST_F(StateFileInRoamingAppData, StaleTemporariesGoAndAReplaceInProgressKeepsItsOwn) {
  write(m_state, "{}");
  // Only "state.json.tmp" and the name with 16 hex digits are stale; the .bak, the name with a
  // non-hex digit and another file's temporary are kept.
  for (const char* name : {"state.json.0123456789abcdef.tmp", "state.json.tmp", "state.json.bak",
                           "state.json.0123456789abcdeg.tmp", "other.json.0123456789abcdef.tmp"}) {
    write(m_folder / name, "left");
  }
  // Open and shared with no one, as a replace running in another process has it.
  const fs::path in_progress = m_folder / "state.json.fedcba9876543210.tmp";
  HANDLE writing = CreateFileW(in_progress.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
  ASSERT_NE(writing, INVALID_HANDLE_VALUE);
  // The open temporary, shared with no one, is kept, so 2 counts the two stale names removed.
  EXPECT_EQ(remove_stale_temporaries(m_state), 2U);
  CloseHandle(writing);
  EXPECT_EQ(names_in(m_folder),
            (std::set<std::string>{"state.json", "state.json.bak", "state.json.0123456789abcdeg.tmp",
                                   "other.json.0123456789abcdef.tmp", "state.json.fedcba9876543210.tmp"}));
}

TEST_F(StateFileInRoamingAppData, FoldersAreMadeWithTheirAncestorsAndAFileInTheWayFails) {
  EXPECT_TRUE(create_folders(m_root / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(m_root / "a" / "b" / "c"));
  // Making folders that already exist succeeds.
  EXPECT_TRUE(create_folders(m_root / "a" / "b").has_value());
  write(m_root / "file", "");
  // A file where a folder should be fails with the system's text.
  const auto blocked = create_folders(m_root / "file" / "below");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find(" (os error "), std::string::npos) << blocked.error();
}

TEST_F(StateFileInRoamingAppData, RemovingAFileThatIsNotThereIsNoError) {
  write(m_root / "capture.wav", "RIFF");
  EXPECT_TRUE(remove_file_if_present(m_root / "capture.wav").has_value());
  EXPECT_FALSE(fs::exists(m_root / "capture.wav"));
  // A missing file, folder, drive or host each count as already gone.
  for (const fs::path& gone : {m_root / "capture.wav", m_root / "no-folder" / "capture.wav",
                               fs::path(L"Q:\\no-drive\\capture.wav"), fs::path(L"\\\\no-host\\share\\capture.wav")}) {
    const auto removed = remove_file_if_present(gone);
    EXPECT_TRUE(removed.has_value()) << gone.string() << ": " << removed.error();
  }
  // Held open by someone else: the system's reason.
  write(m_root / "held.wav", "RIFF");
  // Shared for reading only, not delete, so the removal is refused.
  HANDLE held = CreateFileW((m_root / "held.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const auto refused = remove_file_if_present(m_root / "held.wav");
  CloseHandle(held);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(" (os error "), std::string::npos) << refused.error();
}

TEST_F(StateFileInRoamingAppData, ATreeGoesWholeUnlessAFileInItIsHeldOpen) {
  const fs::path tree = m_root / "runtime-captures";
  ASSERT_TRUE(create_folders(tree / "nested" / "deeper").has_value());
  write(tree / "capture.wav", "RIFF");
  write(tree / "nested" / "deeper" / "held.wav", "RIFF");
  EXPECT_EQ(count_folder_entries(tree).value(), std::optional<std::uint64_t>(2));

  // Held open without delete sharing, as a recorder still writing it would.
  HANDLE held = CreateFileW((tree / "nested" / "deeper" / "held.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto refused = remove_tree(tree);
  CloseHandle(held);
  ASSERT_FALSE(refused.has_value());
  // The sharing violation's text, and the held file still stands.
  EXPECT_EQ(refused.error(), os_error_text(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(fs::exists(tree / "nested" / "deeper" / "held.wav"));

  EXPECT_TRUE(remove_tree(tree).has_value());
  EXPECT_FALSE(fs::exists(tree));
  // Removing the gone tree again is no error.
  EXPECT_TRUE(remove_tree(tree).has_value());
  // A missing folder gives no count rather than an error.
  EXPECT_EQ(count_folder_entries(tree).value(), std::nullopt);
}

TEST(Win32PathText, IsUtf8WithALoneSurrogateReplaced) {
  // Valid text, a character beyond the basic plane included, comes out unchanged; each lone
  // surrogate below becomes U+FFFD.
  EXPECT_EQ(path_to_utf8_lossy(fs::path(L"C:\\caf\u00e9 \u6771\U0001F600")), "C:\\caf\u00e9 \u6771\U0001F600");
  EXPECT_EQ(path_to_utf8_lossy(fs::path(std::wstring(L"C:\\a\xD800" L"b\xDC00"))), "C:\\a\uFFFDb\uFFFD");
}

// Deep enough to overflow the default thread stack of 2 MiB.
[[gnu::noinline]] std::size_t use_stack(std::size_t depth) {
  // volatile keeps the 64 KiB frame from being removed, and noinline keeps each call a real frame.
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  // Every depth from 1 to 80 is nonzero as a char and adds 1, while depth 0 returns 0, so
  // use_stack(80) returns 80.
  return depth == 0 ? frame[0] : use_stack(depth - 1) + static_cast<std::size_t>(frame[0] != 0);
}

TEST(Win32Thread, RunsTheBodyOnAStackOfTheGivenSize) {
  std::size_t result = 1;
  DWORD body_thread = 0;
  const auto ran = run_thread_and_join("context", 8 * 1024 * 1024, [&] {
    body_thread = GetCurrentThreadId();
    result = use_stack(80);  // about 5 MiB
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // The body ran on another thread, and the join means result was set before it is checked.
  EXPECT_NE(body_thread, GetCurrentThreadId());
  EXPECT_EQ(result, 80U);
}

} // namespace
} // namespace vantelo::platform
