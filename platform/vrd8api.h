/*
 * vrd8api — client library of one VRD8, the eight-output DAC module in a slot of a VRT crate,
 * reached through the crate service (see vrtapi.h).
 *
 * A TVRD8 descriptor holds the connection to one module and its configuration. The caller fills
 * the configuration fields (channelTable … ringMode), calls VRD8_Config, converts volts to data
 * words with VRD8_ProcessData and sends them with VRD8_Send; VRD8_DACStart starts the output.
 *
 * Output model:
 *   - The DAC spans -10 V .. +10 V. An output through the 1:10 divider puts out a tenth of the DAC
 *     voltage (-1 V .. +1 V); a direct output puts out the DAC voltage. Volts beyond what the
 *     channel's path can output saturate at its limit.
 *   - dacFrequency after VRD8_Config is 2 000 000 / ((64 - frequencyDivider) * channelCount) Hz
 *     per channel: divider 60 gives 500 000 Hz with one channel, 62 500 Hz with eight.
 *   - Ring mode (ringMode = 1): the module repeats exactly the words it received before
 *     VRD8_DACStart. Streaming (ringMode = 0): the module consumes channelCount * dacFrequency
 *     words per second from a buffer of VRD8_BUFFER_WORDS words; VRD8_Send waits for room.
 *
 * Logical channel word (VRD8_CreateLChannel):
 *   bits 0..3  output number 1..8
 *   bit  4     1 = output through the 1:10 divider, 0 = direct output
 *   other bits 0
 *
 * Data word (VRD8_ProcessData, VRD8_Send):
 *   bits 0..15  DAC code, 16-bit two's complement: the DAC voltage is code * 10 V / 32767
 *   bits 16..18 position of the word's logical channel in channelTable (0..7)
 *   other bits  0
 *   The output voltage is code * 10 V / 32767 for a direct output and code * 1 V / 32767 through
 *   the divider; codes are limited to -32767 .. 32767.
 *
 * Results: int codes, 0 on success, one of the VRD8_E_* codes below otherwise, unless a function
 * says otherwise. VRD8_GetErrorString gives a Russian text for every code, in Windows-1251 bytes.
 *
 * Threads: every function may be called from any thread. Calls on the same descriptor are
 * serialised by the descriptor itself; calls on different descriptors run independently.
 *
 * Time-outs: every call that waits for the service ends within its own time-out (VRD8_Send,
 * VRD8_DACStopResponseWait) or VRD8_CALL_TIMEOUT_MS, with an error code. The own time-out of
 * VRD8_Send and VRD8_DACStopResponseWait bounds the wait for the module (room in its buffer, the
 * stop); the service's answer may take up to VRD8_CALL_TIMEOUT_MS more, so that even a 0 ms
 * wait can learn that the stop was acknowledged.
 */
#ifndef TERVANE_PLATFORM_VRD8API_H
#define TERVANE_PLATFORM_VRD8API_H

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VRD8_MAX_CHANNELS 8
#define VRD8_MAX_DIVIDER 60
/* Words the module's buffer holds. */
#define VRD8_BUFFER_WORDS 2097152
/* Upper bound of every call that waits for the service and has no time-out argument. */
#define VRD8_CALL_TIMEOUT_MS 3000

/* Result codes. */
#define VRD8_OK 0
#define VRD8_E_NOT_INITIALISED -2001 /* descriptor not prepared by VRD8_Init */
#define VRD8_E_NOT_OPENED -2002      /* the descriptor holds no open module */
#define VRD8_E_CONNECT -2003         /* the crate service cannot be reached */
#define VRD8_E_TIMEOUT -2004         /* the service did not answer in time */
#define VRD8_E_PROTOCOL -2005        /* a malformed or unexpected reply */
#define VRD8_E_CLOSED -2006          /* the service closed the connection */
#define VRD8_E_ARGUMENT -2007        /* a null pointer, a negative count or a bad flag */
#define VRD8_E_NO_CRATE -2008        /* no crate with that serial number */
#define VRD8_E_NO_MODULE -2009       /* no VRD8 in that slot */
#define VRD8_E_BUSY -2010            /* the module is opened by another client */
#define VRD8_E_CONFIG -2011          /* divider, channel count or channel table not valid */
#define VRD8_E_NOT_CONFIGURED -2012  /* data or start before a valid VRD8_Config */
#define VRD8_E_RUNNING -2013         /* the request needs a stopped module */
#define VRD8_E_NOT_RUNNING -2014     /* the request needs a running module */
#define VRD8_E_RING_FULL -2015       /* ring mode: more words than the buffer holds */
#define VRD8_E_HARDWARE -2016        /* the module reported a failure */
#define VRD8_E_ALREADY_OPENED -2017  /* the descriptor already holds an open module */

/*
 * Module descriptor. The fields from channelTable to moduleChannelCount are the module's
 * configuration and identity; the fields after them belong to the library. The descriptor must
 * stay at the same address while it is in use (it holds a lock).
 */
typedef struct TVRD8
{
    /* Configuration, written by the caller before VRD8_Config. */
    uint32_t channelTable[VRD8_MAX_CHANNELS]; /* VRD8_CreateLChannel words, entry i = slot i */
    uint8_t frequencyDivider;                 /* 0..60 */
    uint8_t channelCount;                     /* valid channelTable entries: 1, 2, 4 or 8 */
    uint8_t configFlag1;
    uint8_t configFlag2;
    uint8_t configFlag3;
    uint8_t ringMode; /* 1 = the module repeats its buffer, 0 = streaming */
    /* Written by the library. */
    float dacFrequency;         /* output rate per channel in Hz, valid after VRD8_Config */
    char moduleSerial[24];      /* serial number text after VRD8_Open */
    char versionText1[8];       /* firmware version, major part */
    char versionText2[8];       /* firmware version, minor part */
    uint8_t moduleChannelCount; /* outputs of the opened module */

    /* Library state; not for the caller. */
    uint32_t magic;             /* set by VRD8_Init; marks a prepared descriptor */
    void* link;                 /* the library's connection, null when not connected */
    uint32_t sequence;          /* request counter, echoed by the service */
    uint8_t configured;         /* a VRD8_Config succeeded since the last open or reset */
    uint8_t configuredChannels; /* channelCount accepted by the last VRD8_Config */
    uint32_t configuredTable[VRD8_MAX_CHANNELS]; /* channelTable accepted by the last VRD8_Config */
    uint32_t stopAnswerDue; /* sequence of a stop request whose answer is still to be read, or 0 */
    pthread_mutex_t lock;   /* serialises calls on this descriptor */
} TVRD8;

/*
 * Prepares a descriptor: not opened, configuration fields zeroed. It does not look at what the
 * descriptor held before, so call it only on a descriptor that holds no open module.
 * Returns VRD8_OK, or VRD8_E_ARGUMENT for a null descriptor.
 */
int VRD8_Init(TVRD8* d);

/*
 * Opens the VRD8 in the given slot (1..16) of the crate with the given serial number (0-terminated
 * UTF-8) through the crate service at address (IPv4, host byte order) and port. On success
 * moduleSerial, versionText1, versionText2 and moduleChannelCount are filled. A module is opened by
 * one client at a time.
 * Returns VRD8_OK; VRD8_E_BUSY, VRD8_E_NO_CRATE, VRD8_E_NO_MODULE, VRD8_E_CONNECT, VRD8_E_TIMEOUT,
 * VRD8_E_PROTOCOL, VRD8_E_ALREADY_OPENED, VRD8_E_HARDWARE, VRD8_E_ARGUMENT otherwise.
 */
int VRD8_Open(TVRD8* d, uint32_t address, uint16_t port, const char* crateSerial, int slot);

/*
 * Tells whether the descriptor holds an open module. A connection the service has closed counts
 * as not open.
 * Returns 0 while open, any other value otherwise.
 */
int VRD8_IsOpened(TVRD8* d);

/*
 * Closes the module: a running output is stopped and the module released for other clients.
 * Returns VRD8_OK; VRD8_E_NOT_OPENED, VRD8_E_HARDWARE otherwise. The descriptor is closed in every
 * case: after a failure too the connection ends, so the service releases the module.
 */
int VRD8_Close(TVRD8* d);

/*
 * Resets the module: output stopped, buffer emptied, configuration cleared.
 * Returns VRD8_OK; VRD8_E_NOT_OPENED, VRD8_E_HARDWARE, VRD8_E_TIMEOUT, VRD8_E_CLOSED otherwise.
 */
int VRD8_Reset(TVRD8* d);

/*
 * Makes the logical channel word for output channel (1..8), through the 1:10 divider when divider
 * is true. Needs no descriptor and no service.
 * Returns the word; 0 (a word VRD8_Config rejects) for a channel outside 1..8.
 */
uint32_t VRD8_CreateLChannel(int channel, bool divider);

/*
 * Writes the configuration fields into the module and sets dacFrequency; the module's buffer is
 * emptied, so the words sent next start a new pattern or stream. Rejected
 * (VRD8_E_CONFIG): a divider above 60; a channel count other than 1, 2, 4 or 8, or above the
 * module's outputs; a channel table entry that is not a valid word, names an output the module
 * does not have, or repeats an output.
 * Returns VRD8_OK; VRD8_E_CONFIG, VRD8_E_RUNNING, VRD8_E_NOT_OPENED, VRD8_E_HARDWARE,
 * VRD8_E_TIMEOUT, VRD8_E_CLOSED otherwise.
 */
int VRD8_Config(TVRD8* d);

/*
 * Starts the output. Ring mode needs at least one frame in the buffer (VRD8_E_NOT_CONFIGURED
 * otherwise).
 * Returns VRD8_OK; VRD8_E_NOT_CONFIGURED, VRD8_E_RUNNING, VRD8_E_NOT_OPENED, VRD8_E_HARDWARE,
 * VRD8_E_TIMEOUT, VRD8_E_CLOSED otherwise.
 */
int VRD8_DACStart(TVRD8* d);

/*
 * Asks the module to stop its output; does not wait for it.
 * Returns VRD8_OK; VRD8_E_NOT_OPENED, VRD8_E_TIMEOUT, VRD8_E_CLOSED otherwise.
 */
int VRD8_DACStopRequest(TVRD8* d);

/*
 * Waits up to timeoutMs (0 allowed) for the module to acknowledge the stop. A stop the module has
 * already acknowledged succeeds at once, whatever the time-out.
 * Returns VRD8_OK; VRD8_E_TIMEOUT, VRD8_E_NOT_OPENED, VRD8_E_HARDWARE, VRD8_E_CLOSED otherwise.
 */
int VRD8_DACStopResponseWait(TVRD8* d, int timeoutMs);

/*
 * Converts count values to data words (format above). volts are interleaved in channelTable
 * order: value i belongs to slot i % channelCount of the configuration accepted by the last
 * VRD8_Config, whose divider flag decides the scale. flags must be 1 (the values are volts).
 * Local computation; needs no service.
 * Returns VRD8_OK; VRD8_E_NOT_CONFIGURED, VRD8_E_ARGUMENT, VRD8_E_NOT_OPENED otherwise.
 */
int VRD8_ProcessData(TVRD8* d, const double* volts, uint32_t* words, int count, int flags);

/*
 * Sends count data words to the module. Blocks until all of them fit in the module's buffer or
 * timeoutMs passes. In ring mode the words are appended to the pattern the module repeats after
 * VRD8_DACStart.
 * Returns the number of words accepted (fewer than count after the time-out), or a negative code:
 * VRD8_E_NOT_CONFIGURED, VRD8_E_RING_FULL, VRD8_E_ARGUMENT, VRD8_E_NOT_OPENED, VRD8_E_CLOSED,
 * VRD8_E_TIMEOUT, VRD8_E_PROTOCOL. VRD8_E_ARGUMENT also when a word names no channel of the
 * configuration or has bits set outside the format; nothing of the call is taken then (streaming:
 * nothing of it is sent; ring mode: the module refuses the call and keeps none of its words).
 */
int VRD8_Send(TVRD8* d, const uint32_t* words, int count, int timeoutMs);

/*
 * Russian text for a result code, 0-terminated, in Windows-1251 bytes. Never null; an unknown
 * code gives a text that says so. The text is static and stays valid.
 */
const char* VRD8_GetErrorString(int code);

#ifdef __cplusplus
}
#endif

#endif /* TERVANE_PLATFORM_VRD8API_H */
