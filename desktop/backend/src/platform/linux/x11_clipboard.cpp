#include "platform/linux/x11_clipboard.hpp"

#include "platform/linux/unique_fd.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vantelo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a read waits for the owner's answer, or for each chunk of an
// incremental transfer.
constexpr auto owner_answer_bound = std::chrono::milliseconds(1000);
// A requestor that stops taking the chunks of a large text is given up.
constexpr auto transfer_stall_bound = std::chrono::seconds(5);
// Texts above this go in chunks (the INCR protocol) rather than as one property.
constexpr std::size_t whole_property_limit = 256 * 1024;
constexpr std::size_t transfer_chunk = 64 * 1024;
// Our texts before the current one, kept for requestors that come late: a
// paste and the saved text put back after it are two, so this reaches four
// pastes back.
constexpr std::size_t earlier_texts_kept = 8;

constexpr const char* no_text_message = "no text on the clipboard";
constexpr const char* owner_silent_message = "the clipboard owner did not answer in time";

// Our connections get X errors in ordinary operation (a requestor window that
// is destroyed in the middle of a transfer gives BadWindow). Those are ignored;
// errors of every other connection in the process go on to whichever handler
// was installed before ours, so the toolkit's own handling is kept.
class QuietDisplays {
public:
  static QuietDisplays& instance() {
    static QuietDisplays displays;
    return displays;
  }

  void add(Display* display) {
    std::call_once(m_installed, [this] { m_previous = XSetErrorHandler(&QuietDisplays::route); });
    const std::lock_guard lock(m_mutex);
    m_displays.push_back(display);
  }
  void remove(Display* display) {
    const std::lock_guard lock(m_mutex);
    std::erase(m_displays, display);
  }

private:
  static int route(Display* display, XErrorEvent* event) {
    QuietDisplays& self = instance();
    {
      const std::lock_guard lock(self.m_mutex);
      if (std::find(self.m_displays.begin(), self.m_displays.end(), display) != self.m_displays.end()) {
        return 0;
      }
    }
    return self.m_previous != nullptr ? self.m_previous(display, event) : 0;
  }

  std::once_flag m_installed;
  XErrorHandler m_previous = nullptr;
  std::mutex m_mutex;
  std::vector<Display*> m_displays;
};

// STRING is Latin-1: characters beyond it are sent as '?'.
std::string latin1_from_utf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t code_point = lead;
    if (lead >= 0xC0 && lead < 0xF8) {
      length = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
      code_point = lead & (0x3F >> (length - 1));
      bool valid = at + length <= text.size();
      for (std::size_t i = 1; valid && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        valid = (next & 0xC0) == 0x80;
        code_point = (code_point << 6) | (next & 0x3F);
      }
      if (!valid) {
        length = 1;
        code_point = U'?';
      }
    } else if (lead >= 0x80) {
      code_point = U'?';
    }
    bytes.push_back(code_point <= 0xFF ? static_cast<char>(code_point) : '?');
    at += length;
  }
  return bytes;
}

std::string utf8_from_latin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      text.push_back(byte);
    } else {
      text.push_back(static_cast<char>(0xC0 | (value >> 6)));
      text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  }
  return text;
}

struct Atoms {
  Atom clipboard = None;
  Atom targets = None;
  Atom timestamp = None;
  Atom utf8_string = None;
  Atom text = None;
  Atom text_plain_utf8 = None;
  Atom incr = None;
  Atom read_property = None;  // where owners put what we asked for
  Atom time_probe = None;     // changed on our window to learn the server time
};

using TextResult = Result<std::string>;

struct Task {
  enum class Kind { read, write } kind = Kind::read;
  std::string text;
  std::promise<TextResult> done;
};

// A read of another owner's text, in progress: first the owner's TARGETS,
// then the text targets among them.
struct PendingRead {
  Task task;
  bool asking_targets = true;
  std::vector<Atom> targets;  // tried in order until one gives text
  std::size_t target_index = 0;
  Time request_time = CurrentTime;
  bool incremental = false;
  std::string received;
  SteadyClock::time_point deadline;
};

// A large text going to one requestor in chunks.
struct Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::string bytes;
  std::size_t offset = 0;
  std::uint64_t generation = 0;
  SteadyClock::time_point deadline;
};

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

// A text we held from a server time on.
struct HeldText {
  std::string text;
  Time since = CurrentTime;
  std::uint64_t generation = 0;
};

class X11Clipboard final : public Clipboard {
public:
  X11Clipboard(Display* display, Window window, Atoms atoms, UniqueFd wake_fd)
      : m_display(display), m_window(window), m_atoms(atoms), m_wake_fd(std::move(wake_fd)) {
    long max_request = XExtendedMaxRequestSize(display);
    if (max_request == 0) {
      max_request = XMaxRequestSize(display);
    }
    m_whole_limit = std::min(whole_property_limit, static_cast<std::size_t>(max_request) * 4 - 1024);
    m_thread = std::thread([this] { run(); });
  }

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  ~X11Clipboard() override {
    {
      const std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    wake();
    m_thread.join();
    XDestroyWindow(m_display, m_window);
    QuietDisplays::instance().remove(m_display);
    XCloseDisplay(m_display);
  }

  // Always asks the server who owns the selection: a loss to another client is
  // known here only once its notice has been handled.
  Result<std::string> read_text() override { return post(Task::Kind::read, {}); }

  Result<void> write_text(const std::string& text) override {
    TRY(post(Task::Kind::write, text));
    return {};
  }

  void wait_until_fetched(std::chrono::milliseconds bound) override {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, bound,
                       [this] { return !m_running || !m_owned || m_fetched_generation >= m_generation; });
  }

private:
  TextResult post(Task::Kind kind, std::string text) {
    Task task{kind, std::move(text), {}};
    auto done = task.done.get_future();
    {
      const std::lock_guard lock(m_mutex);
      if (!m_running || m_stopping) {
        return std::unexpected(std::string(kind == Task::Kind::write ? clipboard_store_failed_message : no_text_message));
      }
      m_tasks.push_back(std::move(task));
    }
    wake();
    return done.get();
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake_fd.get(), &one, sizeof one);
  }

  // The thread that owns the connection: it takes the callers' tasks, answers
  // the requestors of our text and follows reads of other owners' text.
  void run() {
    while (true) {
      std::deque<Task> tasks;
      bool stopping = false;
      {
        const std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        stopping = m_stopping;
      }
      if (stopping) {
        shut_down(tasks);
        return;
      }
      for (Task& task : tasks) {
        if (task.kind == Task::Kind::write) {
          task.done.set_value(take_ownership(std::move(task.text)));
        } else {
          m_waiting_reads.push_back(std::move(task));
        }
      }
      start_waiting_reads();
      give_up_late(SteadyClock::now());

      // XPending flushes our requests and reads what the server has sent; the
      // loop ends only with nothing queued, so the poll below cannot sleep on
      // events that were already read.
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handle(event);
      }

      pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake_fd.get(), POLLIN, 0}};
      ::poll(fds, 2, poll_timeout_ms());
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(m_wake_fd.get(), &count, sizeof count);
      }
    }
  }

  void shut_down(std::deque<Task>& tasks) {
    if (m_read) {
      m_read->task.done.set_value(std::unexpected(std::string(no_text_message)));
      m_read.reset();
    }
    for (Task& task : m_waiting_reads) {
      task.done.set_value(std::unexpected(std::string(no_text_message)));
    }
    for (Task& task : tasks) {
      task.done.set_value(std::unexpected(
          std::string(task.kind == Task::Kind::write ? clipboard_store_failed_message : no_text_message)));
    }
    const std::lock_guard lock(m_mutex);
    m_running = false;
    m_owned = false;
    m_changed.notify_all();
  }

  int poll_timeout_ms() const {
    if (!m_read && !m_waiting_reads.empty()) {
      return 0;
    }
    std::optional<SteadyClock::time_point> next;
    if (m_read) {
      next = m_read->deadline;
    }
    for (const Transfer& transfer : m_transfers) {
      next = next ? std::min(*next, transfer.deadline) : transfer.deadline;
    }
    if (!next) {
      return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  static Bool is_time_probe(Display*, XEvent* event, XPointer self_pointer) {
    const auto* self = reinterpret_cast<const X11Clipboard*>(self_pointer);
    return static_cast<Bool>(event->type == PropertyNotify && event->xproperty.window == self->m_window &&
                             event->xproperty.atom == self->m_atoms.time_probe);
  }

  // The server's current time, from an empty change of a property of our own
  // window; selections are taken and asked for with real times, not CurrentTime.
  Time server_time() {
    const unsigned char nothing = 0;
    XChangeProperty(m_display, m_window, m_atoms.time_probe, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    XIfEvent(m_display, &event, &X11Clipboard::is_time_probe, reinterpret_cast<XPointer>(this));
    return event.xproperty.time;
  }

  TextResult take_ownership(std::string text) {
    const Time now = server_time();
    // Asked of the server, not taken from m_owned: the notice of a loss to
    // another client may not have been read yet, and what we held before it
    // is then no longer what the clipboard held at those times.
    const bool kept = XGetSelectionOwner(m_display, m_atoms.clipboard) == m_window;
    XSetSelectionOwner(m_display, m_atoms.clipboard, m_window, now);
    if (XGetSelectionOwner(m_display, m_atoms.clipboard) != m_window) {
      return std::unexpected(std::string(clipboard_held_message));
    }
    const std::lock_guard lock(m_mutex);
    if (m_owned && kept) {
      m_earlier.push_back({std::move(m_text), m_owned_since, m_generation});
      if (m_earlier.size() > earlier_texts_kept) {
        m_earlier.pop_front();
      }
    } else {
      m_earlier.clear();
    }
    m_text = std::move(text);
    m_owned = true;
    m_owned_since = now;
    ++m_generation;
    m_changed.notify_all();
    return std::string();
  }

  // With the lock held. The text the selection held at the server time. A
  // request carries the time of the keys that asked for it, and a target that
  // gets round to them late asks for the selection as it was then: by now the
  // saved text may be back, or the next transcript up, and either would
  // otherwise leave it nothing to paste.
  [[nodiscard]] std::optional<HeldText> held_at(Time time) const {
    if (!m_owned) {
      return std::nullopt;
    }
    if (time == CurrentTime || time >= m_owned_since) {
      return HeldText{m_text, m_owned_since, m_generation};
    }
    for (auto earlier = m_earlier.rbegin(); earlier != m_earlier.rend(); ++earlier) {
      if (time >= earlier->since) {
        return *earlier;
      }
    }
    // From before we held it: another owner's time, or nobody's.
    return std::nullopt;
  }

  void mark_fetched(std::uint64_t generation) {
    const std::lock_guard lock(m_mutex);
    m_fetched_generation = std::max(m_fetched_generation, generation);
    m_changed.notify_all();
  }

  void handle(const XEvent& event) {
    switch (event.type) {
    case SelectionRequest:
      answer_request(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.window == m_window && event.xselectionclear.selection == m_atoms.clipboard) {
        const std::lock_guard lock(m_mutex);
        // A clear from before our latest take of the selection is stale.
        if (event.xselectionclear.time == CurrentTime || event.xselectionclear.time >= m_owned_since) {
          m_owned = false;
          m_text.clear();
          m_earlier.clear();
          m_changed.notify_all();
        }
      }
      break;
    case SelectionNotify:
      on_selection_notify(event.xselection);
      break;
    case PropertyNotify:
      on_property_notify(event.xproperty);
      break;
    default:
      break;
    }
  }

  // ---- serving our text ----

  [[nodiscard]] bool is_text_target(Atom target) const {
    return target == m_atoms.utf8_string || target == m_atoms.text || target == m_atoms.text_plain_utf8 ||
           target == XA_STRING;
  }

  void answer_request(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete requestors name no property; the target is used in its place.
    const Atom property = request.property == None ? request.target : request.property;

    std::optional<std::string> text;
    Time owned_since = CurrentTime;
    std::uint64_t generation = 0;
    {
      const std::lock_guard lock(m_mutex);
      if (auto held = held_at(request.time)) {
        text = std::move(held->text);
        owned_since = held->since;
        generation = held->generation;
      }
    }

    bool fetched = false;
    const bool ours = text && request.selection == m_atoms.clipboard && request.owner == m_window;
    if (ours && request.target == m_atoms.targets) {
      const Atom offered[] = {m_atoms.targets,         m_atoms.timestamp, m_atoms.utf8_string,
                              m_atoms.text_plain_utf8, m_atoms.text,      XA_STRING};
      XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), std::size(offered));
      reply.xselection.property = property;
    } else if (ours && request.target == m_atoms.timestamp) {
      const long since = static_cast<long>(owned_since);
      XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&since), 1);
      reply.xselection.property = property;
    } else if (ours && is_text_target(request.target)) {
      std::string bytes = request.target == XA_STRING ? latin1_from_utf8(*text) : std::move(*text);
      const Atom type = request.target == m_atoms.text ? m_atoms.utf8_string : request.target;
      if (bytes.size() > m_whole_limit) {
        begin_transfer(request.requestor, property, type, std::move(bytes), generation);
      } else {
        XChangeProperty(m_display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        fetched = true;
      }
      reply.xselection.property = property;
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
    XFlush(m_display);
    if (fetched) {
      mark_fetched(generation);
    }
  }

  void begin_transfer(Window requestor, Atom property, Atom type, std::string bytes, std::uint64_t generation) {
    std::erase_if(m_transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    XSelectInput(m_display, requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(m_display, requestor, property, m_atoms.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    m_transfers.push_back(
        {requestor, property, type, std::move(bytes), 0, generation, SteadyClock::now() + transfer_stall_bound});
  }

  // The requestor deleted the last chunk: the next one follows, and an empty
  // chunk ends the transfer.
  void continue_transfer(std::vector<Transfer>::iterator transfer) {
    const std::size_t left = transfer->bytes.size() - transfer->offset;
    const std::size_t chunk = std::min(left, transfer_chunk);
    XChangeProperty(m_display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer->bytes.data() + transfer->offset),
                    static_cast<int>(chunk));
    XFlush(m_display);
    transfer->offset += chunk;
    transfer->deadline = SteadyClock::now() + transfer_stall_bound;
    if (chunk == 0) {
      const std::uint64_t generation = transfer->generation;
      end_transfer(transfer);
      mark_fetched(generation);
    }
  }

  void end_transfer(std::vector<Transfer>::iterator transfer) {
    const Window requestor = transfer->requestor;
    m_transfers.erase(transfer);
    const bool still_used = std::any_of(m_transfers.begin(), m_transfers.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      XSelectInput(m_display, requestor, NoEventMask);
    }
  }

  // ---- reading another owner's text ----

  void start_waiting_reads() {
    while (!m_read && !m_waiting_reads.empty()) {
      Task task = std::move(m_waiting_reads.front());
      m_waiting_reads.pop_front();
      const Window owner = XGetSelectionOwner(m_display, m_atoms.clipboard);
      if (owner == None) {
        task.done.set_value(std::unexpected(std::string(no_text_message)));
        continue;
      }
      if (owner == m_window) {
        const std::lock_guard lock(m_mutex);
        task.done.set_value(m_owned ? TextResult(m_text) : TextResult(std::unexpected(std::string(no_text_message))));
        continue;
      }
      m_read = PendingRead{std::move(task), true, {}, 0, CurrentTime, false, {}, {}};
      request_conversion();
    }
  }

  void request_conversion() {
    m_read->request_time = server_time();
    XDeleteProperty(m_display, m_window, m_atoms.read_property);
    const Atom target = m_read->asking_targets ? m_atoms.targets : m_read->targets[m_read->target_index];
    XConvertSelection(m_display, m_atoms.clipboard, target, m_atoms.read_property, m_window, m_read->request_time);
    XFlush(m_display);
    m_read->deadline = SteadyClock::now() + owner_answer_bound;
  }

  void finish_read(TextResult result) {
    m_read->task.done.set_value(std::move(result));
    m_read.reset();
  }

  // The owner gave no text for the target asked: the next one, if any.
  void try_next_target() {
    if (++m_read->target_index < m_read->targets.size()) {
      request_conversion();
    } else {
      finish_read(std::unexpected(std::string(no_text_message)));
    }
  }

  // The text targets an owner offers, best first. An owner that does not
  // answer TARGETS is asked for the two that every text owner gives; what it
  // sends back must still be typed as text.
  [[nodiscard]] std::vector<Atom> text_targets_offered(const std::optional<Property>& answer) const {
    const std::vector<Atom> preferred{m_atoms.utf8_string, m_atoms.text_plain_utf8, XA_STRING, m_atoms.text};
    if (!answer || answer->type != XA_ATOM || answer->format != 32) {
      return {m_atoms.utf8_string, XA_STRING};
    }
    std::vector<Atom> offered(answer->bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < offered.size(); ++i) {
      long value = 0;
      std::memcpy(&value, answer->bytes.data() + i * sizeof(long), sizeof value);
      offered[i] = static_cast<Atom>(value);
    }
    std::vector<Atom> targets;
    for (const Atom target : preferred) {
      if (std::find(offered.begin(), offered.end(), target) != offered.end()) {
        targets.push_back(target);
      }
    }
    return targets;
  }

  std::optional<Property> take_property(Window window, Atom atom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(m_display, window, atom, 0, 0x1FFFFFFF, True, AnyPropertyType, &type,
                                          &format, &items, &after, &data);
    if (status != Success) {
      return std::nullopt;
    }
    Property property{type, format, {}};
    if (data != nullptr) {
      // Xlib hands 32-bit items over as longs.
      const std::size_t item_size = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
      property.bytes.assign(reinterpret_cast<const char*>(data), items * item_size);
      XFree(data);
    }
    return property;
  }

  // Only bytes typed as text are text: an owner that answers every target with
  // its own data (an image) gives no text.
  [[nodiscard]] TextResult decode(const Property& property, std::string bytes) const {
    if (property.format != 8) {
      return std::unexpected(std::string(no_text_message));
    }
    if (property.type == XA_STRING) {
      return utf8_from_latin1(bytes);
    }
    if (property.type == m_atoms.utf8_string || property.type == m_atoms.text_plain_utf8) {
      return bytes;
    }
    return std::unexpected(std::string(no_text_message));
  }

  void on_selection_notify(const XSelectionEvent& notice) {
    if (!m_read || m_read->incremental || notice.requestor != m_window || notice.selection != m_atoms.clipboard) {
      return;
    }
    // A late answer to an earlier request is not ours to take.
    if (notice.time != m_read->request_time && notice.time != CurrentTime) {
      return;
    }
    if (m_read->asking_targets) {
      std::optional<Property> answer;
      if (notice.property != None) {
        answer = take_property(m_window, notice.property);
      }
      m_read->asking_targets = false;
      m_read->targets = text_targets_offered(answer);
      if (m_read->targets.empty()) {
        finish_read(std::unexpected(std::string(no_text_message)));
      } else {
        request_conversion();
      }
      return;
    }
    if (notice.property == None) {
      try_next_target();
      return;
    }
    auto property = take_property(m_window, notice.property);
    if (!property) {
      finish_read(std::unexpected(std::string(no_text_message)));
      return;
    }
    if (property->type == m_atoms.incr) {
      // Deleting the INCR property (done by the read) asks for the first chunk.
      m_read->incremental = true;
      m_read->deadline = SteadyClock::now() + owner_answer_bound;
      return;
    }
    auto text = decode(*property, std::move(property->bytes));
    if (!text) {
      try_next_target();
      return;
    }
    finish_read(std::move(text));
  }

  void on_property_notify(const XPropertyEvent& notice) {
    if (notice.window == m_window) {
      if (m_read && m_read->incremental && notice.atom == m_atoms.read_property &&
          notice.state == PropertyNewValue) {
        auto chunk = take_property(m_window, m_atoms.read_property);
        if (!chunk) {
          finish_read(std::unexpected(std::string(no_text_message)));
        } else if (chunk->bytes.empty()) {
          auto text = decode(*chunk, std::exchange(m_read->received, {}));
          if (text) {
            finish_read(std::move(text));
          } else {
            m_read->incremental = false;
            try_next_target();
          }
        } else {
          m_read->received += chunk->bytes;
          m_read->deadline = SteadyClock::now() + owner_answer_bound;
        }
      }
      return;
    }
    if (notice.state != PropertyDelete) {
      return;
    }
    const auto transfer = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
      return t.requestor == notice.window && t.property == notice.atom;
    });
    if (transfer != m_transfers.end()) {
      continue_transfer(transfer);
    }
  }

  void give_up_late(SteadyClock::time_point now) {
    if (m_read && now >= m_read->deadline) {
      finish_read(std::unexpected(std::string(owner_silent_message)));
    }
    for (auto transfer = m_transfers.begin(); transfer != m_transfers.end();) {
      if (now >= transfer->deadline) {
        end_transfer(transfer);
        transfer = m_transfers.begin();
      } else {
        ++transfer;
      }
    }
  }

  Display* m_display;
  Window m_window;
  Atoms m_atoms;
  UniqueFd m_wake_fd;
  std::size_t m_whole_limit = whole_property_limit;

  // Only the connection's thread touches these.
  std::optional<PendingRead> m_read;
  std::deque<Task> m_waiting_reads;
  std::vector<Transfer> m_transfers;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Task> m_tasks;
  bool m_stopping = false;
  bool m_running = true;
  bool m_owned = false;
  std::string m_text;
  Time m_owned_since = CurrentTime;
  std::uint64_t m_generation = 0;          // counts our writes
  std::deque<HeldText> m_earlier;          // while we kept the selection, oldest first
  std::uint64_t m_fetched_generation = 0;  // the last write whose text a requestor took

  std::thread m_thread;
};

} // namespace

Result<std::unique_ptr<Clipboard>> create_x11_clipboard() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the X display ") + (name != nullptr ? name : "(DISPLAY is not set)"));
  }
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  QuietDisplays::instance().add(display);

  UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd.valid()) {
    QuietDisplays::instance().remove(display);
    XCloseDisplay(display);
    return std::unexpected(std::string("cannot create the clipboard's wake-up descriptor"));
  }

  char* names[] = {const_cast<char*>("CLIPBOARD"),       const_cast<char*>("TARGETS"),
                   const_cast<char*>("TIMESTAMP"),       const_cast<char*>("UTF8_STRING"),
                   const_cast<char*>("TEXT"),            const_cast<char*>("text/plain;charset=utf-8"),
                   const_cast<char*>("INCR"),            const_cast<char*>("VANTELO_CLIPBOARD_READ"),
                   const_cast<char*>("VANTELO_TIME_PROBE")};
  Atom values[std::size(names)];
  XInternAtoms(display, names, static_cast<int>(std::size(names)), False, values);
  const Atoms atoms{values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8]};

  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  XFlush(display);
  return std::make_unique<X11Clipboard>(display, window, atoms, std::move(wake_fd));
}

} // namespace vantelo::platform
