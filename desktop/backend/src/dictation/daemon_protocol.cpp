/*
 * Builds the requests sent to the recorder daemon and reads its replies. A request is a key-sorted
 * map whose values are a string, an unsigned number or null; one of the three make functions
 * builds it and write_daemon_request_line turns it into a single compact JSON line. A reply is
 * decoded through the member table below into a RecorderDaemonResponse.
 */
#include "dictation/daemon_protocol.hpp"

#include "core/json_record.hpp"
#include "platform/file_system.hpp"

namespace vantelo::dictation {
namespace {

namespace json = core::json;

// The member table for decoding a reply: `status` is the one key not marked optional, and the rest
// may be absent.
constexpr auto response_table = json::record_table<RecorderDaemonResponse>(
    "RecorderDaemonResponse", json::Missing::fail,
    json::member<&RecorderDaemonResponse::status>("status"),
    json::member<&RecorderDaemonResponse::event>("event", json::Presence::optional),
    json::member<&RecorderDaemonResponse::recording>("recording", json::Presence::optional),
    json::member<&RecorderDaemonResponse::auto_stopped>("auto_stopped", json::Presence::optional),
    json::member<&RecorderDaemonResponse::output>("output", json::Presence::optional),
    json::member<&RecorderDaemonResponse::samplerate>("samplerate", json::Presence::optional),
    json::member<&RecorderDaemonResponse::device>("device", json::Presence::optional),
    json::member<&RecorderDaemonResponse::duration_seconds>("duration_seconds", json::Presence::optional),
    json::member<&RecorderDaemonResponse::written_frames>("written_frames", json::Presence::optional),
    json::member<&RecorderDaemonResponse::silence_ms>("silence_ms", json::Presence::optional),
    json::member<&RecorderDaemonResponse::error>("error", json::Presence::optional));

// Audio settings the daemon records with.
constexpr std::uint64_t capture_samplerate = 16000;
// The start request always sends these three values; the caller chooses only the output, the
// device and the silence timeout.
constexpr std::uint64_t capture_max_seconds = 90;
constexpr std::uint64_t capture_blocksize = 256;

} // namespace

Result<RecorderDaemonResponse> read_recorder_daemon_response_json(std::string_view text) {
  return json::read_document(text, json::description_of<response_table>);
}

DaemonRequest make_start_request(const std::filesystem::path& output, std::optional<std::uint32_t> device,
                                 std::uint32_t silence_timeout_ms) {
  // The output path goes through a lossy UTF-8 conversion, so a path that is not valid Unicode is
  // sent altered rather than refused.
  DaemonRequest request{
      {"blocksize", capture_blocksize},
      {"command", std::string("start")},
      {"max_seconds", capture_max_seconds},
      {"output", platform::path_to_utf8_lossy(output)},
      {"samplerate", capture_samplerate},
      {"silence_timeout_ms", std::uint64_t{silence_timeout_ms}},
  };
  // The `device` key is always present: index 3 is sent as the string "3", not as a number, and no
  // device is sent as null.
  if (device) {
    request["device"] = std::to_string(*device);
  } else {
    request["device"] = nullptr;
  }
  return request;
}

DaemonRequest make_stop_request() { return DaemonRequest{{"command", std::string("stop")}}; }

DaemonRequest make_status_request() { return DaemonRequest{{"command", std::string("status")}}; }

// Keys come out in the map's sorted order, so a start request is written as blocksize, command,
// device, max_seconds, output, samplerate, silence_timeout_ms.
std::string write_daemon_request_line(const DaemonRequest& request) {
  json::JsonWriter out(json::JsonWriter::Layout::compact);
  out.begin_object();
  for (const auto& [key, value] : request) {
    out.key(key);
    // Strings and numbers are tested for first; the only other alternative is nullptr_t, which is
    // written as null.
    if (const auto* text = std::get_if<std::string>(&value)) {
      out.string(*text);
    } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
      out.unsigned_integer(*number);
    } else {
      out.null();
    }
  }
  out.end_object();
  // The trailing line feed marks the end of the request, because the daemon's input is
  // line-oriented.
  return out.take() + "\n";
}

} // namespace vantelo::dictation
