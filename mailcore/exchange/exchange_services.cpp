// The IIS and Exchange services: there are none on this platform.
#include "mailcore/exchange/exchange_services.h"

void ControlExchangeServices(bool stop) {}
