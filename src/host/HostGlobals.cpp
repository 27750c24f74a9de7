/*
 * Storage for the host facts; both stay zero until a start-up sets them.
 */
#include "host/HostGlobals.h"

int16_t gHostAPIVersion = 0;
uint8_t gHostAppType = 0;
