#pragma once
// A copy of the texts of any property set, the host's or the plug-in's, taken by
// walking it with FirstText and NextText (which moves that set's text cursor).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/property_set.h"

namespace independent_host {

struct TextProperty {
    std::string name;   // as the set reports it
    std::string value;  // up to the NUL
    uint32_t size = 0;  // the buffer's Size(), NUL included for a text
};
using TextProperties = std::vector<TextProperty>;

// Every text in iteration order; each buffer received is released again.
TextProperties ReadTexts(zx8::IPropertySet* set);
// The value under a name matched without regard to letter case, if present.
std::optional<std::string> FindText(const TextProperties& texts, const std::string& name);
// Names in order, for comparing iteration orders.
std::vector<std::string> NamesOf(const TextProperties& texts);

// Letter case of A to Z folded away, as property names are matched.
std::string FoldName(const std::string& name);

}  // namespace independent_host
