#pragma once

// The SMTP client: the controller, its request object, the worker with its state machines and the
// reply assembly.
#include "smtp/ExtractAngleAddress.h"
#include "smtp/SMTPAuth.h"
#include "smtp/SMTPProtTypes.h"
#include "smtp/clsSMTPProt.h"
#include "smtp/clsSMTPProtData.h"
#include "smtp/clsSMTPProtResponse.h"
#include "smtp/clsSMTPProtThread.h"
