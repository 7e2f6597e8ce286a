/* The application's bridge to its worker: nine C entry points over the supervisor.
 *
 * Every function returning char* returns a new NUL-terminated heap string holding one JSON
 * object, never NULL, which the caller gives back through ZumbrelFree exactly once:
 *   {"p":<value>}              success with a payload (written compactly)
 *   {}                         success without a payload
 *   {"code":"…","e":"…"}       failure; code is "refused", "already_running", "not_running" or
 *                              "failed"
 * Input strings stay the caller's; NULL counts as "". Any thread may call any entry point. */
#ifndef AMBERVALE_ZUMBREL_CSHIM_H
#define AMBERVALE_ZUMBREL_CSHIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts supervising the worker at path; args is empty or a JSON array of strings. Returns at
 * once (requests may answer "not_running" until the worker runs). Fails "already started" while a
 * supervisor is set, "already_running" when another process holds the worker lock. */
char* ZumbrelStart(const char* path, const char* args);

/* Sends request name with payload (exactly one JSON value) and blocks until the worker answers. */
char* ZumbrelCall(const char* name, const char* payload);

/* ZumbrelCall without a name. */
char* ZumbrelRequest(const char* payload);

/* The newest event's payload, also after a stop; {} before the first event. */
char* ZumbrelLatest(void);

/* Blocks until an event newer than the last one handed out, then its payload. Events between
 * two calls are not queued: the next call gets the newest only. */
char* ZumbrelWaitForEvent(void);

/* {"p":"starting"|"running"|"restarting"|"stopped"}; "stopped" without a supervisor. */
char* ZumbrelState(void);

/* {"p":N}: the supervisor's restart count; 0 without a supervisor. */
char* ZumbrelRestarts(void);

/* Stops the supervisor and its worker (within about 5 s); does nothing without one. */
void ZumbrelStop(void);

/* Frees a string returned by the entry points above; NULL does nothing. */
void ZumbrelFree(char* s);

#ifdef __cplusplus
}
#endif

#endif
