// The registry of dialects: one line per dialect. A new dialect is its own
// unit (a DialectWriter and its DialectEntry) and one line in kDialects.
#include <stdexcept>

#include "exact_dialect.h"
#include "gcode_dialect.h"
#include "grbl_dialect.h"

namespace velmora {

namespace {

// In the order of Dialect. Pointers, so that the table is made before any
// other unit's static objects ask for it.
constexpr const DialectEntry* kDialects[] = {
    &kExactDialect,
    &kGrblDialect,
};

}  // namespace

std::span<const DialectEntry* const> Dialects() { return kDialects; }

const DialectEntry& DialectOf(Dialect kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= std::size(kDialects)) throw std::out_of_range("no such dialect");
  return *kDialects[index];
}

std::optional<Dialect> DialectNamed(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kDialects); ++i)
    if (word == kDialects[i]->word) return static_cast<Dialect>(i);
  return std::nullopt;
}

std::string DialectsHelp() {
  std::string help;
  for (const DialectEntry* entry : kDialects) help += (help.empty() ? "" : " | ") + std::string(entry->help);
  return help;
}

}  // namespace velmora
