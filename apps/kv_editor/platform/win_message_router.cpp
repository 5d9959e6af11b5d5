/*
 * Keeps a list of handlers for each message number and offers a message to them in order of
 * registration until one answers. One registration shares a single id across its lists, so a
 * single call removes it everywhere. The lists carry no lock, so concurrent use needs one outside.
 */
#include "platform/win_message_router.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "kv/core/logging.h"

namespace kv::editor::shell {

int WinMessageRouter::add_handler(std::initializer_list<unsigned> messages,
                                  const WmHandler& handler) {
  return add_handler(std::vector<unsigned>(messages), handler);
}

int WinMessageRouter::add_handler(const std::vector<unsigned>& messages, const WmHandler& handler) {
  const int id = next_id_++;
  // A message named twice gets two entries, and its handler may then run twice.
  for (unsigned message : messages) handlers_[message].push_back(Entry{id, handler});
  return id;
}

void WinMessageRouter::remove_handler(int id) {
  for (auto& [message, entries] : handlers_) {
    // An emptied list stays in the map; route() then walks nothing and falls back.
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
}

std::int64_t WinMessageRouter::route(unsigned message, std::uint64_t wparam, std::int64_t lparam,
                                     const WmDefaultProc& default_proc) {
  const auto fallback = [&]() -> std::int64_t {
    return default_proc ? default_proc(message, wparam, lparam) : 0;
  };
  const auto it = handlers_.find(message);
  if (it == handlers_.end()) return fallback();
  // A handler may add or remove handlers; walk a copy so the walk stays well defined.
  const std::vector<Entry> entries = it->second;
  // Because of the copy, an entry removed during the walk still runs this time, and one added
  // waits for the next message.
  for (const Entry& entry : entries) {
    // Starting from pass lets an empty or throwing handler leave the message to the next one.
    WmHandlerResult result = WmHandlerResult::pass;
    try {
      if (entry.handler) result = entry.handler(message, wparam, lparam);
    } catch (const std::exception& e) {
      kv::core::logger()->error("router handler threw: {}", e.what());
    } catch (...) {
      kv::core::logger()->error("router handler threw non-std exception");
    }
    switch (result) {
      case WmHandlerResult::pass:
        continue;
      case WmHandlerResult::handled_one:
        return 1;
      case WmHandlerResult::handled_zero:
        return 0;
      case WmHandlerResult::stop:
        return fallback();
    }
  }
  return fallback();
}

std::size_t WinMessageRouter::handler_count(unsigned message) const {
  const auto it = handlers_.find(message);
  return it == handlers_.end() ? 0 : it->second.size();
}

unsigned taskbar_button_created_message() {
  // Registered window messages take numbers from 0xC000 up.
  static const unsigned number = 0xC0DEu;
  return number;
}

}  // namespace kv::editor::shell
