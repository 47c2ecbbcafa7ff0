#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vantelo::platform {

// The application's managed state: one value per type, reachable from every
// thread for the life of the application.
class StateRegistry {
public:
  // Registers the value; when one of this type is already there, it stays and
  // this one is discarded (returns false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    const std::lock_guard lock(m_mutex);
    return m_values.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_get() const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_values.find(std::type_index(typeid(T)));
    if (found == m_values.end()) {
      return nullptr;
    }
    return std::static_pointer_cast<T>(found->second);
  }

private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace vantelo::platform
