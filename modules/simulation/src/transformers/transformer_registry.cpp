/*
 * Maps type names to factories in one shared instance, locking around each access, and lists the
 * names in the order of their first registration.
 */
#include "kv/transformers/transformer_registry.h"

#include <utility>

namespace kv::transformers {

TransformerRegistry& TransformerRegistry::instance() {
  static TransformerRegistry registry;
  return registry;
}

void TransformerRegistry::register_factory(const std::string& type_name,
                                           TransformerFactory factory) {
  std::lock_guard lock(mutex_);
  const auto [it, inserted] = factories_.insert_or_assign(type_name, std::move(factory));
  // Replacing a factory keeps the name's place in the list and adds no duplicate.
  if (inserted) {
    names_.push_back(type_name);
  }
}

std::unique_ptr<simulation::ITransformer> TransformerRegistry::create(
    std::string_view type_name) const {
  std::lock_guard lock(mutex_);
  const auto it = factories_.find(std::string(type_name));
  // An empty factory gives the same null as an unknown name, so callers must check the result.
  if (it == factories_.end() || !it->second) {
    return nullptr;
  }
  return it->second();
}

std::vector<std::string> TransformerRegistry::type_names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace kv::transformers
