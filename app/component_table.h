// The product's component set: which built object takes each place of the
// mail server's start-up order (see mailcore/app/component_factory.h).
#pragma once

#include "mailcore/app/component_factory.h"

// Every place with its maker; places without one keep their stand-in.
CComponentFactory QuarnComponentFactory();
