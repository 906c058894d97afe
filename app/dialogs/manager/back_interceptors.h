#pragma once
// The window's back-navigation interceptors: the newest one that consumes a
// back action stops it from going further.

#include <functional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

class BackButtonInterceptor {
public:
  // Answers true when it consumed the back action.
  using Handler = std::function<bool()>;

  // A name in use is replaced and moves to the top.
  void add(const std::string& name, Handler handler);
  void remove(const std::string& name);
  bool contains(const std::string& name) const;
  size_t size() const { return entries_.size(); }

  // One back action: interceptors newest first; true when one consumed it.
  bool handleBack();

private:
  struct Entry {
    std::string name;
    Handler handler;
  };
  std::vector<Entry> entries_;
};

// One per window, made at first use.
BackButtonInterceptor& backInterceptors(WindowScope& scope);

}  // namespace zr
