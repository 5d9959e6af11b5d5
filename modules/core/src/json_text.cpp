#include "kv/core/json_text.h"

#include <string>
#include <utility>
#include <vector>

namespace kv::core {

JsonTooDeep::JsonTooDeep()
    : nlohmann::json::exception(0, "JSON text nests deeper than 256 levels") {}

namespace {

using nlohmann::json;

// Builds the value as the library's own parse does while counting the open containers. The
// library's parser callback would do the counting, but its callback path costs time that grows
// with the square of the text's size; this handler keeps the parse linear.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string& /*text*/) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) {
    open(json::value_t::object);
    return true;
  }
  bool key(json::string_t& name) {
    pending_ = &open_.back()->get_ref<json::object_t&>()[name];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open(json::value_t::array);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  // The library's syntax and range errors, thrown as its own parse throws them.
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    throw error;
  }

 private:
  // Where the next value goes: the root, the end of the open array, or the member whose key came
  // last. Constructed in place, as the library's own builder does.
  template <class Value>
  json* place(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    if (pending_ == nullptr) {
      return &open_.back()->get_ref<json::array_t&>().emplace_back(std::forward<Value>(value));
    }
    json* member = pending_;
    pending_ = nullptr;
    *member = json(std::forward<Value>(value));
    return member;
  }

  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  void open(json::value_t type) {
    // The same bound as counting the containers already open when a new one starts.
    if (open_.size() >= kMaxJsonDepth) throw JsonTooDeep();
    open_.push_back(place(type));
  }

  json& root_;
  std::vector<json*> open_;
  json* pending_ = nullptr;
};

}  // namespace

nlohmann::json parse_json_text(std::string_view text, bool ignore_comments) {
  json root;
  DepthLimitedBuilder builder(root);
  json::sax_parse(text, &builder, json::input_format_t::json, true, ignore_comments);
  return root;
}

}  // namespace kv::core
