/*
 * Keeps shared objects in one map as shared_ptr<void>, keyed by static type and tag, and casts
 * them back on lookup. The type in the key makes the cast valid, since put() and the lookups build
 * it from the same T.
 */
#pragma once
// A window's registry of shared objects, keyed by type and tag.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>

namespace zr {

class ServiceLocator {
public:
  template <class T>
  std::shared_ptr<T> put(std::shared_ptr<T> value, const std::string& tag = {}) {
    // Replaces an entry with the same key. T is the pointer's declared type: an object put as a
    // derived class is not found under its base.
    entries_[{std::type_index(typeid(T)), tag}] = value;
    return value;
  }

  template <class T>
  std::shared_ptr<T> find(const std::string& tag = {}) const {
    auto it = entries_.find({std::type_index(typeid(T)), tag});
    if (it == entries_.end())
      throw std::out_of_range(std::string("nothing registered for ") + typeid(T).name() + " tag '" + tag + "'");
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  std::shared_ptr<T> tryFind(const std::string& tag = {}) const {
    // Gives null where find() throws, for objects that may be absent.
    auto it = entries_.find({std::type_index(typeid(T)), tag});
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool isRegistered(const std::string& tag = {}) const {
    return entries_.count({std::type_index(typeid(T)), tag}) != 0;
  }

  template <class T>
  bool remove(const std::string& tag = {}) {
    return entries_.erase({std::type_index(typeid(T)), tag}) != 0;
  }

  // An entry whose destructor looks something up meanwhile finds nothing, never a half-cleared map.
  void clear() {
    auto dying = std::move(entries_);
    entries_.clear();
    dying.clear();
  }

private:
  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<void>> entries_;
};

}  // namespace zr
