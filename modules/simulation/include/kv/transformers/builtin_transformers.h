#pragma once

namespace kv::transformers {

// Registers the factory and the parameter codec of each of the eleven built-in filters.
// Calling it again replaces them and keeps the order of the type names.
void register_builtin_transformers();

}  // namespace kv::transformers
