// Loading and saving state.json.

#include "core/state_file.hpp"

#include "core/snapshot_json.hpp"
#include "core/unicode_text.hpp"
#include "platform/app_handle.hpp"
#include "platform/file_system.hpp"

namespace vantelo::core {

namespace {

// Room for the start-up's save, whose text differs from the file's by its
// status message and storage path: more only when the file was not written
// in this program's layout, and the buffer then grows.
constexpr std::size_t save_headroom = std::size_t{1} << 20;

} // namespace

Result<StateFileContent> read_state_file(const platform::AppHandle& app) {
  return read_state_file_in(TRY(app.app_data_dir()));
}

Result<StateFileContent> read_state_file_in(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / "quillet" / "state.json";
  // Left by a run that ended during a save; no save of this run is under way.
  static_cast<void>(platform::remove_stale_temporaries(path));

  auto content = TRY(platform::read_file_if_present(path, save_headroom));
  AppSnapshot snapshot;
  std::string text;
  if (!content) {
    snapshot = make_default_snapshot();
  } else {
    if (!is_valid_utf8(*content)) {
      return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    snapshot = TRY(read_app_snapshot_json(*content));
    text = std::move(*content);
  }

  // The page and the file only take UTF-8, whatever bytes the folder's name holds.
  snapshot.storage_path = platform::path_to_utf8_lossy(path);
  normalize_state(snapshot);
  return StateFileContent{std::move(path), std::move(snapshot), std::move(text)};
}

Result<void> persist_state(SnapshotStore& state) {
  auto guard = TRY(state.snapshot.lock());
  if (auto created = platform::create_folders(state.state_file_path.parent_path()); !created) {
    return created;
  }
  return platform::replace_file_durably(state.state_file_path,
                                        write_app_snapshot_json_pretty(*guard, state.state_file_text));
}

} // namespace vantelo::core
