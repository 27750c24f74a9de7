#pragma once

// The threaded protocol engine: the controller, its worker thread, their codes and the request
// object, the status sink, timers and DNS queries.
#include "protocol/GenProtTypes.h"
#include "protocol/StatusSink.h"
#include "protocol/clsDNSQuery.h"
#include "protocol/clsGenProt.h"
#include "protocol/clsGenProtData.h"
#include "protocol/clsGenProtThread.h"
#include "protocol/clsTimer.h"
