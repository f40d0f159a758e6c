/*
 * Lengthens each header value to the last byte before the next header's name, or before the
 * block's end for the last header, that is not NUL, space, tab, CR or LF.
 */
#include "tools/http/raw_header_values.h"

namespace zx8tool {

void RestoreCutValues(std::vector<std::pair<std::string_view, std::string_view>>& headers, const char* blockStart,
                      const char* blockEnd)
{
    for (size_t i = 0; i < headers.size(); ++i) {
        std::string_view& value = headers[i].second;
        const char* valueEnd = value.data() + value.size();
        const char* lineEnd = i + 1 < headers.size() ? headers[i + 1].first.data() : blockEnd;
        // Pointers out of order end the whole pass: values already lengthened stay so, this one
        // and the later ones keep the library's ends.
        if (value.data() == nullptr || value.data() < blockStart || valueEnd > lineEnd || lineEnd > blockEnd) return;
        const char* last = nullptr;
        for (const char* at = valueEnd; at < lineEnd; ++at)
            if (*at != '\0' && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') last = at;
        if (last != nullptr) value = std::string_view(value.data(), static_cast<size_t>(last + 1 - value.data()));
    }
}

}  // namespace zx8tool
