// The Archiver's place in the component set.
#include "mailcore/app/archiver_stand_in.h"

CArchiverStandIn::CArchiverStandIn() : COstrelClient("Archiver", "archiver")
{
    runOnSubmitted = 1;
}
