#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Makes a new transformer of one type with its default parameters.
using TransformerFactory = std::function<std::unique_ptr<simulation::ITransformer>()>;

// The process-wide map from a type name to its factory. Filled at start-up; thread-safe.
class TransformerRegistry {
 public:
  static TransformerRegistry& instance();

  TransformerRegistry(const TransformerRegistry&) = delete;
  TransformerRegistry& operator=(const TransformerRegistry&) = delete;

  // Adds the factory, or replaces the one of that name, which keeps its place in type_names.
  void register_factory(const std::string& type_name, TransformerFactory factory);
  // A new transformer, or null for an unknown name. The factory runs under the registry's
  // lock, so it must not call back into the registry; its exceptions reach the caller.
  std::unique_ptr<simulation::ITransformer> create(std::string_view type_name) const;
  // The registered names in the order of their first registration.
  std::vector<std::string> type_names() const;

 private:
  TransformerRegistry() = default;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, TransformerFactory> factories_;
  std::vector<std::string> names_;
};

}  // namespace kv::transformers
