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
// the payload's bytes as a Uint8Array). The bridge script defines it, fixed,
// before the page's own scripts run.
inline constexpr const char* page_event_function = "__shell_event__";

// A large command reply takes the same way in: the message carries the call's
// id (the page's own, sent with the call) and the reply's length, the file the
// reply's JSON value in ASCII. The extension answers with whether the page
// took it for a call it is waiting on; only then does the command's answer
// say so, and the page's invoke resolves to that value.
inline constexpr const char* page_reply_message = "vantelo-reply";
inline constexpr const char* page_reply_parameters = "(st)";
inline constexpr const char* page_reply_answer = "(b)";

// The page's function the extension calls with (call id, the reply's bytes as
// a Uint8Array); it returns whether the page was waiting on that call.
inline constexpr const char* page_reply_function = "__shell_reply__";

} // namespace vantelo::platform::gtk
