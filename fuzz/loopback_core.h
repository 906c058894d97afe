#pragma once
// The stand-in core of this process for the loopback harnesses: a configuration folder of its
// own, and operations called as the module would call them.
#include "core.h"
#include "state.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zr::fuzz {

// Points the core at fresh folders; before anything of the core reads a file.
inline void useOwnFolders() {
  char config[] = "/tmp/zr-fuzz-loopback-XXXXXX";
  if (::mkdtemp(config) == nullptr) std::abort();
  ::setenv("ZANTORREMOTE_CONFIG_DIR", config, 1);
  const std::string registry = std::string(config) + "/registry";
  std::filesystem::create_directories(registry);
  ::setenv("ZANTORREMOTE_RENDEZVOUS_DIR", registry.c_str(), 1);
}

// An operation with text and flag arguments by name; the others take their type's empty value.
inline cvx::Value call(const std::string& name, const cvx::core::Json& given = cvx::core::Json::object()) {
  for (const auto& op : cvx::core::operations()) {
    if (op.name != name) continue;
    cvx::ValueList args;
    for (size_t i = 0; i < op.argNames.size(); ++i) {
      const std::string arg(op.argNames[i]);
      const std::string_view type = op.argTypes[i];
      const auto it = given.find(arg);
      if (it != given.end() && it->is_string())
        args.emplace_back(it->get<std::string>());
      else if (it != given.end() && it->is_boolean())
        args.emplace_back(it->get<bool>());
      else if (type == "bool")
        args.emplace_back(false);
      else if (type == "String" || type == "Uuid")
        args.emplace_back(std::string());
      else if (type.rfind("opt_", 0) == 0)
        args.emplace_back();
      else if (type == "int_32_list")
        args.emplace_back(std::vector<int32_t>{});
      else
        args.emplace_back(int64_t{0});
    }
    cvx::core::Call c{&op, std::move(args)};
    return cvx::core::Core::instance().invoke(c);
  }
  std::abort();
}

}  // namespace zr::fuzz
