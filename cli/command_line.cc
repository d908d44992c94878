/*
 * Sorts a command's words into options and positional words by the table of options it is given,
 * and reads decimal numbers against a limit. ParseArguments goes through the words once from left
 * to right and stops at the first one it cannot accept, leaving the message to its caller.
 * ParseUnsigned is ParseNumber for callers that need no reason for a failure.
 */
#include "cli/command_line.h"

#include <algorithm>

#include "cli/messages.h"

namespace trelliq::cli {

bool ParsedArguments::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> ParsedArguments::Last(std::string_view name) const {
  // Searching from the end lets a repeated option override: "--format text --format json" gives
  // "json". A flag that was given yields an empty string, not nothing.
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::optional<ParsedArguments> ParseArguments(const std::vector<std::string>& args,
                                              const std::vector<OptionSpec>& options,
                                              std::string& error) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && (arg == "--help" || arg == "-h")) {
      parsed.help = true;
      continue;
    }
    // Words such as "-", "-x" or an empty one are positional. "--" is also too short for an option
    // and is sorted out inside; after the first, a further "--" is an ordinary word.
    if (options_ended || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (!options_ended && arg == "--") {
        options_ended = true;
        continue;
      }
      parsed.positional.push_back(arg);
      parsed.in_order.emplace_back(std::string(), arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    // Only the first "=" splits: "--a=b=c" is option "a" with value "b=c".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto known = std::find_if(options.begin(), options.end(),
                                    [&](const OptionSpec& s) { return s.name == name; });
    if (known == options.end()) {
      error = Say(msg::kUnknownOption, {"--" + name});
      return std::nullopt;
    }
    std::string value;
    if (known->takes_value) {
      // "--format=" counts as a value given, though an empty one.
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next word is taken even if it begins with "--", and skipped so that it is not parsed
        // again.
        value = args[++i];
      } else {
        error = Say(msg::kOptionNeedsValue, {name});
        return std::nullopt;
      }
    } else if (inline_value) {
      error = Say(msg::kOptionTakesNoValue, {name});
      return std::nullopt;
    }
    parsed.options.emplace_back(name, value);
    parsed.in_order.emplace_back(name, value);
  }
  return parsed;
}

NumberError ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  if (text.empty()) return NumberError::kNotANumber;
  std::uint64_t number = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return NumberError::kNotANumber;
    // With a `max` of 100, "2505" goes 2, 25, 250 and then stays there. The loop still runs on, so
    // that "250x" is reported as no number.
    if (number <= max) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > max) too_large = true;  // stays above max: no overflow
  }
  if (too_large) return NumberError::kTooLarge;
  value = static_cast<std::uint32_t>(number);
  return NumberError::kNone;
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max) {
  std::uint32_t value = 0;
  if (ParseNumber(text, max, value) != NumberError::kNone) return std::nullopt;
  return value;
}

}  // namespace trelliq::cli
