#pragma once

#include "QKD2XX.h"

// The default back end: FTDI devices through libftdi1 and libusb.
QKD2XXBackend& qkD2XXFtdiBackend();
