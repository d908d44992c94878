// The arguments of one command: positional words and named options, parsed
// against the options the command knows. "--name value" and "--name=value"
// both work; "--" ends the options. "--help" and "-h" are known to every
// command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelliq::cli {

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  bool takes_value;
};

struct ParsedArguments {
  std::vector<std::string> positional;
  // Every option given, in command-line order; flags have an empty value.
  std::vector<std::pair<std::string, std::string>> options;
  // Options and positional words interleaved, in command-line order: an
  // entry with an empty name is a positional word.
  std::vector<std::pair<std::string, std::string>> in_order;
  // "--help" or "-h" was given.
  bool help = false;

  bool Has(std::string_view name) const;
  // The last value given for an option.
  std::optional<std::string> Last(std::string_view name) const;
};

// Parses `args`; on an unknown option or a missing value returns nothing and
// sets `error` to a one-line message.
std::optional<ParsedArguments> ParseArguments(const std::vector<std::string>& args,
                                              const std::vector<OptionSpec>& options,
                                              std::string& error);

// A decimal number of digits only (no sign, no blanks) that fits `max`.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max = UINT32_MAX);

enum class NumberError { kNone, kNotANumber, kTooLarge };
// ParseUnsigned that tells a text of digits above `max` (kTooLarge) from one
// that is no number at all; `value` is set only on success.
NumberError ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value);

}  // namespace trelliq::cli
