/*
 * Builds the entries of state tables through delegating constructors. The short forms fill in
 * word, with 0 for a plain state and with id for a command state, and the long forms set the
 * fields.
 */
#include "foundation/system/state.h"

#include "foundation/text/binstr_take.h"

CState::CState(int32_t id, int32_t next, int32_t errorNext, const char* name)
    : CState(0, id, next, errorNext, name)
{
}

CState::CState(int32_t word, int32_t id, int32_t next, int32_t errorNext, const char* name)
    : word(word), id(id), next(next), errorNext(errorNext), name(CopyOrNull(name))
{
}

CState::~CState() = default;

CCommandState::CCommandState(int32_t id, int32_t next, int32_t errorNext, const char* keyword,
                             const char* reply, const char* usage)
    : CCommandState(id, id, next, errorNext, keyword, reply, usage)
{
}

// The keyword goes to the base as the state's name and is also stored in keyword.
CCommandState::CCommandState(int32_t word, int32_t id, int32_t next, int32_t errorNext,
                             const char* keyword, const char* reply, const char* usage)
    : CState(word, id, next, errorNext, keyword), usage(usage), reply(reply), keyword(keyword)
{
}
