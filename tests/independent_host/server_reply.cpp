/*
 * Keeps each completion twice, as text and as a Completion, and returns S_OK whatever status it
 * was given.
 */
#include "independent_host/server_reply.h"

namespace independent_host {

zx8::Result ZX8_CALL ServerReply::AuthenticationDone(zx8::Result status, zx8::IHostRequest* request)
{
    Record("AuthenticationDone(" + ResultName(status) + (request != nullptr ? ")" : ", null)"));
    completions.push_back({status, request});
    return zx8::S_OK;
}

}  // namespace independent_host
