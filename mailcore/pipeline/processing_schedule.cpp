// The processor's share of the processing loop.
#include "mailcore/pipeline/processing_schedule.h"

#include "foundation/system/state_machine.h"
#include "mailcore/pipeline/email_processor.h"
#include "net/socket_set.h"

bool CProcessingSchedule::StepProcessor(CEmailProcessor* processor, const CSocketSet* network)
{
    const bool arrived = processor && (processor->SourceWatch().Pending() || processor->ReleaseEnded());
    if (pass % kIdleEvery != 0 && !moved && !arrived)
        return false;
    moved = false;
    if (!processor || !processor->IsEnabled())
        return false;
    // A step that moved on has more work for the next one; a state that
    // stays waits for something outside the processor.
    for (int32_t step = 0; step < kStepsPerPass; ++step) {
        if (processor->Step() != kStepMoved)
            break;
        moved = true;
        if (network && network->HasReady())
            break;
    }
    return moved;
}

bool CProcessingSchedule::DiskCheckDue()
{
    if (diskCount < kDiskCheckEvery)
        return false;
    diskCount = 0;
    return true;
}

void CProcessingSchedule::EndPass()
{
    ++pass;
    ++diskCount;
}
