/*
 * Builds a message in one left-to-right pass over the template, dropping surplus arguments.
 */
#include "cli/messages.h"

namespace trelliq::cli {

std::string Say(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string said;
  said.reserve(text.size() + 64);
  auto next = args.begin();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t mark = text.find("%s", pos);
    // With no mark or no argument left, the rest is copied as is.
    if (mark == std::string_view::npos || next == args.end()) {
      said.append(text.substr(pos));
      break;
    }
    said.append(text.substr(pos, mark - pos));
    said.append(*next++);
    pos = mark + 2;
  }
  return said;
}

}  // namespace trelliq::cli
