#pragma once

// The message that brings an event into the web process, from the shell to
// the page-events extension there, and what it carries.

namespace vantelo::platform::gtk {

// The file name of the extension module, in the folder the shell gives WebKit.
inline constexpr const char* page_events_module = "vantelo-page-events.so";

inline constexpr const char* page_event_message = "vantelo-event";

// The parameters: the event's name, its listeners as (callback, listener id)
// and the payload's length in bytes. The payload itself is the first file of
// the message's file list, read from its start: a JSON text in ASCII alone
// (see write_ascii_json).
inline constexpr const char* page_event_parameters = "(sa(xu)t)";

// The page's function the extension calls with (event, [[callback, id], ...],
// the payload's bytes as a Uint8Array). The bridge script defines it, fixed, before the page's own
// scripts run.
inline constexpr const char* page_event_function = "__shell_event__";

} // namespace vantelo::platform::gtk
