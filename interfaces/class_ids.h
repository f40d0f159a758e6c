#pragma once
// Class identifiers that the plug-in asks the host's factory for.

#include "interfaces/guid.h"

namespace zx8 {

// The host's credential store manager (answers ICredentialStoreManager), made once
// per authenticator in the Configure that opens the store.
inline constexpr Guid kCredentialStoreManagerClass = FamilyGuid(0x00002A00);

}  // namespace zx8
