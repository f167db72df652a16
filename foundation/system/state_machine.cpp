/*
 * Holds the one instantiation that the header's extern template declaration relies on.
 */
#include "foundation/system/state_machine.h"

template class CStateMachine<CState>;
