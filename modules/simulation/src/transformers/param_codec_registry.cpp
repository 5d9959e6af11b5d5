#include "kv/transformers/param_codec_registry.h"

#include <utility>

namespace kv::transformers {

ParamCodecRegistry& ParamCodecRegistry::instance() {
  static ParamCodecRegistry registry;
  return registry;
}

void ParamCodecRegistry::register_codec(const std::string& type_name, Codec codec) {
  std::lock_guard lock(mutex_);
  auto& entry = codecs_[type_name];
  // Assigned member by member so that a pointer handed out by find keeps pointing at the
  // registered codec.
  entry.to_json = std::move(codec.to_json);
  entry.from_json = std::move(codec.from_json);
}

const Codec* ParamCodecRegistry::find(std::string_view type_name) const {
  std::lock_guard lock(mutex_);
  const auto it = codecs_.find(std::string(type_name));
  return it == codecs_.end() ? nullptr : &it->second;
}

}  // namespace kv::transformers
