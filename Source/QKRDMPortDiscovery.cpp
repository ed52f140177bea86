#include "QKRDMPort.h"

// Discovery (states 1 to 11) is not built yet: the command ends at once.
bool QKRDMPort::runDiscoveryState()
{
    rdmState = RDM_IDLE;
    return false;
}
