#pragma once
// The header that names the verified user in a 200 answer of `serve`.

namespace zx8tool {

inline constexpr const char* kPrincipalHeader = "X-ZX8-Principal";

}  // namespace zx8tool
