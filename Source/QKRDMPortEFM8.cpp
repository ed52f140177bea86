#include "QKRDMPort.h"

// The fixture firmware update (states 38 to 48) is not built yet: the command ends at once.
bool QKRDMPort::runEFM8State()
{
    rdmState = RDM_IDLE;
    return false;
}
