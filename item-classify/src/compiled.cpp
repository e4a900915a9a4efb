#include <cstdio>
#include <cstdlib>
#include <string>

#include "tandrill/classify/classify.hpp"

namespace tandrill::classify::compiled {

std::vector<pattern::Regex> compile_table(std::span<const Entry> table) {
  std::vector<pattern::Regex> out;
  out.reserve(table.size());
  for (const Entry& entry : table) {
    auto regex = pattern::Regex::create(entry.source);
    if (!regex) {
      // The patterns are part of the program, so this is a build defect,
      // never bad input: stop at once rather than misclassify every copy.
      const std::string message = "classifier pattern `" + std::string(entry.source.pattern) +
                                  "` does not compile: " + regex.error() + "\n";
      std::fputs(message.c_str(), stderr);
      std::fflush(stderr);
      std::abort();
    }
    out.push_back(std::move(*regex));
  }
  return out;
}

Patterns build() {
  std::vector<pattern::Regex> r = compile_table(kTable);
  return Patterns{std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                  std::move(r[4]), std::move(r[5]), std::move(r[6])};
}

const Patterns& patterns() {
  // Built once under the language's thread-safe initialisation of
  // function-local statics; later readers share it read-only.
  static const Patterns PATTERNS = build();
  return PATTERNS;
}

}  // namespace tandrill::classify::compiled
