/*
 * Allocates the frame's buffer, zeroed on request, and stamps its creation time.
 */
#include "QKComFrame.h"

QKComFrame::QKComFrame (size_t size, bool zeroFill)
    : data (size, zeroFill),
      timeStampMs (Time::getMillisecondCounter())
{
}
