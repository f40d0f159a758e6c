#pragma once
// The RTSP part of `zx8-host demo --rtsp`: on a store that already holds the
// user, the RTSP server on a free loopback port, the player refused with a
// wrong password, then let in with the right one, frames decoded and a snapshot written.

#include <filesystem>
#include <memory>
#include <string>

#include "host/module.h"
#include "tools/store/user_store.h"

namespace zx8tool {

struct RtspDemoInputs {
    std::filesystem::path folder;      // the demo's temporary folder (snapshot and preferences go there)
    std::shared_ptr<UserStore> store;  // open, holding the user
    std::string realm;
    std::string user;
    std::string password;  // wiped once used
    std::string wrong;
};

// True when both outcomes were as expected; says every step on standard output.
bool RunRtspDemo(const zx8::host::Module& module, RtspDemoInputs inputs);

}  // namespace zx8tool
