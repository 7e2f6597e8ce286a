// The worker-hosting library: the envelope protocol, the worker's serving loop with its router and
// published state, host mode, and the supervisor with its lock.
#pragma once

#include "zumbrel/envelope.h"    // Envelope, DecodeEnvelope, EncodeEnvelope, LineReader
#include "zumbrel/flags.h"       // FlagSet
#include "zumbrel/host.h"        // Hosting, Host, Failed
#include "zumbrel/supervisor.h"  // Supervisor, SupervisorOptions, RunState, errors
#include "zumbrel/worker.h"      // Worker, WorkerOptions, Handle, State, NewState
