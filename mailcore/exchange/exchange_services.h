// Stopping and starting the IIS and Exchange services of the machine, for
// the -exchangestop and -exchangestart tool options.
#pragma once

// Stops (stop true) or starts the IIS and Exchange services set to start
// automatically, one after the other. No such services exist on this
// platform: it finds none and does nothing.
void ControlExchangeServices(bool stop);
