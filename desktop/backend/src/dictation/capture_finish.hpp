#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/records.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

inline constexpr const char* no_active_recording_message = "No active recording session was running.";
inline constexpr const char* transcribing_message = "Transcribing the captured clip locally.";

// What became of the paste of a transcript.
struct PasteResult {
  enum class Kind { not_attempted, pasted, failed };
  Kind kind = Kind::not_attempted;
  std::string error;  // when failed
};

// A capture is too short to trust when the file holds no more than a header,
// the audio is under 250 ms, or a session of 1500 ms or more recorded clearly
// less than it lasted: (audio + 250) < session * 55 / 100, saturating.
[[nodiscard]] bool capture_ended_too_early(std::uint64_t file_size, std::uint64_t audio_ms, std::uint64_t session_ms);

// A number with one digit after the point, an exact half rounded to the even digit.
[[nodiscard]] std::string format_tenths(double value);

// Ends the capture in progress and turns it into text: stop request, stop tone,
// WAV check, too-early rule, transcription, clean-up, paste, outcome, history
// entry; each step saved and sent to the page. Runs off the window thread.
// `taken`, when given, is called once the capture has been taken out of its
// slot (or none was found there), before the rest of the finish.
[[nodiscard]] Result<core::AppSnapshot> finish_capture(const platform::AppHandle& app,
                                                       const std::function<void()>& taken = {});

} // namespace vantelo::dictation
