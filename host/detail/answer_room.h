#pragma once
// Whether the plug-in's prompt set can become an answer: the challenge's realm,
// nonce and GUID travel in quoted values of one Authorization header of at most
// 1023 characters, and so does the user's name. Asked before the host's prompt is
// shown (so that nobody is asked for a password that could never be sent) and
// again with the credentials given.

#include <string>

#include "host/client.h"
#include "interfaces/property_set.h"

namespace zx8::host::detail {

// Why the challenge cannot be answered by anyone; empty when it can.
std::string ChallengeProblem(IPropertySet* prompt);
// Why these credentials cannot answer it; empty when they can.
std::string CredentialsProblem(IPropertySet* prompt, const Credentials& credentials);

}  // namespace zx8::host::detail
