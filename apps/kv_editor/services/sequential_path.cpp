#include "services/sequential_path.h"

#include <algorithm>
#include <string>

namespace kv::editor {
namespace {

// Decimal digits plus one, without leading zeros, padded to three digits.
std::string increment_digits(std::string digits) {
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string("0") : digits.substr(first);
  int carry = 1;
  for (auto it = digits.rbegin(); it != digits.rend() && carry != 0; ++it) {
    const int d = (*it - '0') + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  if (carry != 0) digits.insert(digits.begin(), '1');
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

}  // namespace

std::filesystem::path next_sequential_path(const std::filesystem::path& path) {
  const auto name = path.filename();
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  if (extension.empty()) {
    stem = name.string();
    extension = ".lwr";
  }
  std::string base = stem;
  std::string number = "002";
  const auto underscore = stem.rfind('_');
  if (underscore != std::string::npos && underscore + 1 < stem.size()) {
    const std::string tail = stem.substr(underscore + 1);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      number = increment_digits(tail);
      base = stem.substr(0, underscore);
    }
  }
  return path.parent_path() / (base + "_" + number + extension);
}

}  // namespace kv::editor
