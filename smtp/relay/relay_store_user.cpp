/*
 * Forwards each lending of the stores to the relay as five pointers in a fixed order, after
 * setting the processor if one is given.
 */
#include "smtp/relay/relay_store_user.h"

#include "mailcore/pipeline/mail_stores.h"
#include "smtp/relay/smtp_relay.h"

void CRelayStoreUser::ConnectStores(CMailStores& stores, CEmailProcessor* processor)
{
    if (processor)
        relay.SetProcessor(processor);
    relay.SetStores(&stores.Get(CMailStores::kQueue), &stores.Get(CMailStores::kOut),
                    &stores.Get(CMailStores::kRetry), &stores.Get(CMailStores::kError),
                    &stores.Get(CMailStores::kSent));
}
