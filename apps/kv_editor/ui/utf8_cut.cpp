#include "ui/utf8_cut.h"

namespace kv::editor::ui {

std::size_t utf8_cut_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back off continuation bytes so the cut lands before the sequence they belong to.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return cut;
}

std::string utf8_cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, utf8_cut_length(text, limit)));
}

}  // namespace kv::editor::ui
