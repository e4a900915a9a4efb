/*
 * Holds a write as items of typed byte strings, with the outcome beside them.
 */
#pragma once
// The in-memory plan of one clipboard write.

#include <string>
#include <vector>

namespace tandrill::clipboard::replay {

// to_string indexes a word table with these values, so the order must match it.
enum class Fidelity { OriginalFormats, PartialFormats, Plain };

struct ResolvedFlavor {
  std::string type;
  std::string bytes;
};

struct ResolvedItem {
  std::vector<ResolvedFlavor> flavors;
};

struct ResolvedClipboardSnapshot {
  std::vector<ResolvedItem> items;
  std::vector<std::string> missing_types;
  Fidelity fidelity = Fidelity::Plain;
};

}  // namespace tandrill::clipboard::replay
