/*
 * vrtapi — client library of the VRT crate service.
 *
 * The crate service runs on this computer and knows every crate and the module type in each of
 * its sixteen slots. A TVRT record holds one connection to it: either the control connection
 * (VRT_OpenSvcControl, used to list the crates) or a connection to one crate (VRT_OpenCrate, used
 * to read its slot list).
 *
 * Results: int codes, 0 on success, one of the VRT_E_* codes below otherwise.
 *
 * Threads: every function may be called from any thread. Calls on the same record are serialised
 * by the record itself; calls on different records run independently.
 *
 * Time-outs: every call that talks to the service gives up after VRT_CALL_TIMEOUT_MS and returns
 * an error code; no call blocks longer.
 */
#ifndef TERVANE_PLATFORM_VRTAPI_H
#define TERVANE_PLATFORM_VRTAPI_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of crates in a crate list and of slots in a crate. */
#define VRT_MAX_CRATES 16
#define VRT_MAX_SLOTS 16
/* Bytes per crate serial text in a crate list, the terminating 0 included. */
#define VRT_SERIAL_SIZE 16
/* Upper bound of every call that waits for the service. */
#define VRT_CALL_TIMEOUT_MS 3000

/* Result codes. */
#define VRT_OK 0
#define VRT_E_NOT_INITIALISED -1001 /* record not prepared by VRT_Init */
#define VRT_E_NOT_OPENED -1002      /* no open connection on this record */
#define VRT_E_CONNECT -1003         /* the service cannot be reached */
#define VRT_E_TIMEOUT -1004         /* the service did not answer in time */
#define VRT_E_PROTOCOL -1005        /* a malformed or unexpected reply */
#define VRT_E_CLOSED -1006          /* the service closed the connection */
#define VRT_E_ARGUMENT -1007        /* a null pointer or an invalid argument */
#define VRT_E_NO_CRATE -1008        /* no crate with that serial number */
#define VRT_E_REFUSED -1009         /* the service refused the request */
#define VRT_E_ALREADY_OPENED -1010  /* the record already holds a connection */

/*
 * Connection record. The program never touches a field: it prepares the record with VRT_Init and
 * passes a pointer to it to every call. The record must stay at the same address while it is in
 * use (it holds a lock).
 */
typedef struct TVRT
{
    uint32_t magic;    /* set by VRT_Init; marks a prepared record */
    int fd;            /* socket, -1 when not connected */
    int kind;          /* 0 none, 1 control connection, 2 crate connection */
    uint32_t sequence; /* request counter, echoed by the service */
    char crateSerial[VRT_SERIAL_SIZE];
    pthread_mutex_t lock; /* serialises calls on this record */
} TVRT;

/*
 * Prepares a record: not connected. Call it on a fresh record before any other call. It does not
 * look at what the record held before, so call it only on a record that holds no connection.
 * Returns VRT_OK, or VRT_E_ARGUMENT for a null record.
 */
int VRT_Init(TVRT* record);

/*
 * Tells whether the record holds an open connection. A connection the service has closed counts
 * as not open, so a later open can reconnect.
 * Returns 0 while the connection is open, any other value (VRT_E_NOT_OPENED,
 * VRT_E_NOT_INITIALISED, VRT_E_ARGUMENT) otherwise.
 */
int VRT_IsOpened(TVRT* record);

/*
 * Opens the control connection to the crate service at address (IPv4, host byte order, for
 * example 0x7F000001 for 127.0.0.1) and port.
 * Returns VRT_OK; VRT_E_ALREADY_OPENED, VRT_E_CONNECT, VRT_E_TIMEOUT, VRT_E_PROTOCOL,
 * VRT_E_ARGUMENT otherwise.
 */
int VRT_OpenSvcControl(TVRT* record, uint32_t address, uint16_t port);

/*
 * Lists the crates the service knows, over an open control connection. Entry i of crates receives
 * the serial number text of the i-th crate, terminated by 0; entries after the last crate are left
 * as they were (the caller zero-fills the list). At most VRT_MAX_CRATES crates are listed.
 * Returns VRT_OK; VRT_E_NOT_OPENED, VRT_E_TIMEOUT, VRT_E_PROTOCOL, VRT_E_CLOSED otherwise.
 */
int VRT_GetCrates(TVRT* record, char crates[VRT_MAX_CRATES][VRT_SERIAL_SIZE]);

/*
 * Opens a connection to the crate with the given serial number (0-terminated UTF-8 text) through
 * the service at address and port. reserved must be 0.
 * Returns VRT_OK; VRT_E_NO_CRATE, VRT_E_REFUSED, VRT_E_CONNECT, VRT_E_TIMEOUT, VRT_E_PROTOCOL,
 * VRT_E_ALREADY_OPENED, VRT_E_ARGUMENT otherwise.
 */
int VRT_OpenCrate(TVRT* record, uint32_t address, uint16_t port, int reserved, const char* serial);

/*
 * Reads the module type code of every slot of the open crate: entry i for slot i + 1, 0 for an
 * empty slot. All VRT_MAX_SLOTS entries are written on success.
 * Returns VRT_OK; VRT_E_NOT_OPENED, VRT_E_TIMEOUT, VRT_E_PROTOCOL, VRT_E_CLOSED otherwise.
 */
int VRT_GetCrateModules(TVRT* record, uint16_t modules[VRT_MAX_SLOTS]);

/*
 * Closes the record's connection, if any. The record stays prepared and can be opened again.
 * Returns VRT_OK, or VRT_E_NOT_OPENED when there was nothing to close.
 */
int VRT_Close(TVRT* record);

#ifdef __cplusplus
}
#endif

#endif /* TERVANE_PLATFORM_VRTAPI_H */
