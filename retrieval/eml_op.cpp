/*
 * Builds one mail job operation with its own copies of the argument texts, so the caller's buffers
 * may go afterwards.
 */
#include "retrieval/eml_op.h"

#include "foundation/files/stream.h"

namespace {

std::unique_ptr<std::string> CopyOf(const char* text)
{
    return text ? std::make_unique<std::string>(text) : nullptr;
}

}  // namespace

CEmlOp::CEmlOp(int32_t opVerb, int32_t onSuccess, int32_t onFailure, int32_t command, int32_t mode,
               const char* first, const char* second, const char* third)
    : stepOnSuccess(onSuccess), stepOnFailure(onFailure), subCommand(command), value(mode), text1(CopyOf(first)),
      text2(CopyOf(second)), text3(CopyOf(third))
{
    verb = opVerb;
}

// Defined here because deleting stream needs the complete CStream.
CEmlOp::~CEmlOp() = default;
