#include "foundation/state_machine.h"

template class CStateMachine<CState>;
