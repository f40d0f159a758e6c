#pragma once
// Where a LookupCompletion's answer goes: the first answer is passed on, once.

#include "host/credential_store.h"
#include "host/detail/answer_once.h"

namespace zx8::host::detail {

class LookupState : public AnswerOnce<LookupOutcome, LookupOutcome::Fault> {};

}  // namespace zx8::host::detail
