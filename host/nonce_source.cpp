/*
 * Supplies what nonce sources share: a fallback answer for sources that keep no time, a stateless
 * random source, and the texts of ages and pairs.
 */
#include "host/nonce_source.h"

#include <charconv>

#include "host/random.h"

namespace zx8::host {

namespace {

class RandomNonceSource final : public NonceSource {
public:
    bool Next(NoncePair& pair) noexcept override { return RandomBytes(&pair, sizeof pair); }
};

}  // namespace

const char* NonceAgeName(NonceAge age) noexcept
{
    switch (age) {
        case NonceAge::Fresh:
            return "fresh";
        case NonceAge::NotOurs:
            return "not issued here";
        case NonceAge::Expired:
            return "expired";
        case NonceAge::Future:
            return "dated in the future";
        case NonceAge::Unknown:
            return "of unknown age";
    }
    // Reached only by a value that is none of the enumerators.
    return "of unknown age";
}

// The empty check has age Unknown, so a source that overrides only Next claims nothing about
// freshness.
NonceCheck NonceSource::Examine(std::string_view) const noexcept { return {}; }

std::shared_ptr<NonceSource> RandomNonces()
{
    // Stateless: one shared by everyone.
    static const std::shared_ptr<NonceSource> shared = std::make_shared<RandomNonceSource>();
    return shared;
}

std::string NonceText(NoncePair pair)
{
    // Eleven characters hold any signed 32-bit number, such as -2147483648. to_chars writes no
    // terminator, so end bounds the string: -5 and 12 give "-512".
    char text[2 * 11];
    char* end = std::to_chars(text, text + sizeof text, pair.first).ptr;
    end = std::to_chars(end, text + sizeof text, pair.second).ptr;
    return std::string(text, end);
}

}  // namespace zx8::host
