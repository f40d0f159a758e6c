#pragma once
// When a host object answers through the reply it was given.

namespace independent_host {

enum class ReplyTiming {
    AtOnce,  // inside the call that asked
    Later,   // queued; the test delivers it
    Never,   // not at all (the reply is still held until the object goes)
};

}  // namespace independent_host
