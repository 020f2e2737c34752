/* Placeholder until the stand-in client libraries land: every call fails. */
#include "vrd8api.h"
#include "vrtapi.h"

#include <string.h>

/* Answers the calls of both libraries locally, without any connection. The init calls zero a
   non-null record and set its fd to -1, the open calls return the connect code, and the calls that
   need something open return the not-opened code without looking at their arguments. Nothing is
   remembered between calls, so their order does not matter. */
int VRT_Init(TVRT* r) { if (!r) return VRT_E_ARGUMENT; memset(r, 0, sizeof *r); r->fd = -1; return VRT_OK; }
int VRT_IsOpened(TVRT* r) { (void)r; return VRT_E_NOT_OPENED; }
int VRT_OpenSvcControl(TVRT* r, uint32_t a, uint16_t p) { (void)r; (void)a; (void)p; return VRT_E_CONNECT; }
int VRT_GetCrates(TVRT* r, char c[VRT_MAX_CRATES][VRT_SERIAL_SIZE]) { (void)r; (void)c; return VRT_E_NOT_OPENED; }
int VRT_OpenCrate(TVRT* r, uint32_t a, uint16_t p, int x, const char* s) { (void)r; (void)a; (void)p; (void)x; (void)s; return VRT_E_CONNECT; }
int VRT_GetCrateModules(TVRT* r, uint16_t m[VRT_MAX_SLOTS]) { (void)r; (void)m; return VRT_E_NOT_OPENED; }
int VRT_Close(TVRT* r) { (void)r; return VRT_E_NOT_OPENED; }

/* The zeroing covers the whole descriptor, so fd must be set to -1 after it, not before. */
int VRD8_Init(TVRD8* d) { if (!d) return VRD8_E_ARGUMENT; memset(d, 0, sizeof *d); d->fd = -1; return VRD8_OK; }
int VRD8_Open(TVRD8* d, uint32_t a, uint16_t p, const char* s, int slot) { (void)d; (void)a; (void)p; (void)s; (void)slot; return VRD8_E_CONNECT; }
int VRD8_IsOpened(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
int VRD8_Close(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
int VRD8_Reset(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
/* Gives real results even here: the channel goes in the low bits and the divider in bit 4, so (3,
   true) gives 0x13 and (3, false) gives 0x03. A channel outside 1..8 gives 0. */
uint32_t VRD8_CreateLChannel(int c, bool div) { return (c >= 1 && c <= 8) ? (uint32_t)c | (div ? 0x10u : 0u) : 0u; }
int VRD8_Config(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
int VRD8_DACStart(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
int VRD8_DACStopRequest(TVRD8* d) { (void)d; return VRD8_E_NOT_OPENED; }
int VRD8_DACStopResponseWait(TVRD8* d, int t) { (void)d; (void)t; return VRD8_E_NOT_OPENED; }
int VRD8_ProcessData(TVRD8* d, const double* v, uint32_t* w, int n, int f) { (void)d; (void)v; (void)w; (void)n; (void)f; return VRD8_E_NOT_OPENED; }
int VRD8_Send(TVRD8* d, const uint32_t* w, int n, int t) { (void)d; (void)w; (void)n; (void)t; return VRD8_E_NOT_OPENED; }
/* The same text comes back for every code. */
const char* VRD8_GetErrorString(int code) { (void)code; return "\xCD\xE5\xF2 \xE1\xE8\xE1\xEB\xE8\xEE\xF2\xE5\xEA\xE8"; }
