#pragma once
// Where a RecordCompletion's answer goes: the first answer is passed on, once.

#include "host/detail/answer_once.h"
#include "host/used_nonces.h"

namespace zx8::host::detail {

class RecordState : public AnswerOnce<UsedMark, UsedMark::Fault> {};

}  // namespace zx8::host::detail
