#include "runtime/text.h"

#include <algorithm>

namespace edcalc {

std::vector<std::string_view> splitLines(std::string_view text, std::size_t maxLines) {
  std::vector<std::string_view> lines;
  // Every line takes at least its line end or one character.
  lines.reserve(std::min(maxLines, text.size()));
  std::size_t start = 0;
  while (lines.size() < maxLines && start < text.size()) {
    // A plain loop: the lines are a few characters long, too short for a
    // library search to pay for its call.
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n') ++end;
    const std::size_t next = end == text.size() ? end : end + 1;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

std::string_view trimBlanks(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string quotedText(std::string_view text) {
  constexpr std::size_t kShown = 40;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(static_cast<char>(byte));
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  out.push_back('"');
  if (text.size() > kShown) out += "...";
  return out;
}

}  // namespace edcalc
