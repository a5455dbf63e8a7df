// The fixed shape of the module `zorv`: its top-level additions and its
// fourteen submodules, each as an ordered list of class names.
#pragma once

#include <string_view>
#include <vector>

namespace zorv::py {

struct Submodule {
  std::string_view name;
  std::vector<std::string_view> classes;  // addition order (= __all__ order)
};

// Class names added to `zorv` itself, in order (repeats included).
const std::vector<std::string_view>& top_level_classes();
// The submodules in builder order (device ... ws), each with its classes.
const std::vector<Submodule>& submodules();

}  // namespace zorv::py
