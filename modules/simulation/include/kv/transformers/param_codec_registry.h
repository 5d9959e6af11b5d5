#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Writes a transformer's parameters to JSON and reads them back. Registered under a type name
// and only ever called with a transformer of that type.
struct Codec {
  // The current parameters as a JSON object.
  std::function<nlohmann::json(const simulation::ITransformer&)> to_json;
  // Validates the parameters, stores them (limited and normalised) and returns true; returns
  // false when the value is not acceptable.
  std::function<bool(simulation::ITransformer&, const nlohmann::json&)> from_json;
};

// The process-wide map from a type name to its parameter codec. Filled at start-up.
class ParamCodecRegistry {
 public:
  static ParamCodecRegistry& instance();

  ParamCodecRegistry(const ParamCodecRegistry&) = delete;
  ParamCodecRegistry& operator=(const ParamCodecRegistry&) = delete;

  // Adds the codec, or replaces both callables of the one registered under that name.
  void register_codec(const std::string& type_name, Codec codec);
  // The codec, or null. The pointer stays valid for the life of the process.
  const Codec* find(std::string_view type_name) const;

 private:
  ParamCodecRegistry() = default;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Codec> codecs_;
};

}  // namespace kv::transformers
