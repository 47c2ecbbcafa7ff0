#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantelo::platform {

class AppHandle;

// The answer to one command of the page: on success the result as compact JSON
// text, on failure the error text.
struct CommandReply {
  bool success = false;
  std::string body;
};

// One command invoked by the page, as the shell delivers it: the name, the
// arguments it has already parsed, and a way to answer it once.
class CommandRequest {
public:
  CommandRequest(std::string name, nlohmann::json arguments, std::function<void(CommandReply)> respond)
      : m_name(std::move(name)), m_arguments(std::move(arguments)), m_respond(std::move(respond)) {}

  [[nodiscard]] const std::string& name() const { return m_name; }
  [[nodiscard]] const nlohmann::json& arguments() const { return m_arguments; }
  [[nodiscard]] bool answered() const { return m_answered; }

  void resolve(std::string json_text) { answer({true, std::move(json_text)}); }
  void reject(std::string error_text) { answer({false, std::move(error_text)}); }

private:
  void answer(CommandReply reply) {
    if (m_answered) {
      return;
    }
    m_answered = true;
    if (m_respond) {
      m_respond(std::move(reply));
    }
  }

  std::string m_name;
  nlohmann::json m_arguments;
  std::function<void(CommandReply)> m_respond;
  bool m_answered = false;
};

// Handles a page command; returns false, without answering, for a name it does
// not know, so the shell can answer "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle&, CommandRequest&)>;

} // namespace vantelo::platform
