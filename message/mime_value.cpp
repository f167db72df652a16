#include "message/mime_value.h"

#include <cstdlib>
#include <cstring>

void CMimeValue::SetView(const char* text, int32_t count)
{
    if (owned)
        std::free(data);
    owned = false;
    data = const_cast<char*>(text);
    length = !text ? 0 : count < 0 ? static_cast<int32_t>(std::strlen(text)) : count;
}

void CMimeValue::SetCopy(const char* text, int32_t count)
{
    // The old copy goes only after the new one was made, as text may lie in it.
    char* old = owned ? data : nullptr;
    owned = false;
    data = nullptr;
    SetData(text, count);
    std::free(old);
}

void StoreMimeValue(std::unique_ptr<CMimeValue>& holder, const char* text, int32_t count)
{
    if (!holder)
        holder = std::make_unique<CMimeValue>();
    char* viewed = holder->IsView() ? holder->data : nullptr;
    holder->SetCopy(text, count);
    if (viewed)
        *viewed = 0;
}
