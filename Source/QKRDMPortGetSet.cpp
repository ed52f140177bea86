#include "QKRDMPort.h"

// The other GET and SET commands (states 14 to 27, 30 to 35) are not built yet: the command ends at once.
bool QKRDMPort::runGetSetState()
{
    rdmState = RDM_IDLE;
    return false;
}

// Sub-device records of a root device are not created yet.
void QKRDMPort::addSubDeviceRecords (QKRDMDevice&)
{
}
