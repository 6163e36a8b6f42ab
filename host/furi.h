#pragma once
// Core services of the Flipper Zero firmware (Furi): threads and thread flags, stream buffers,
// message queues, the value mutex, named service records, logging, and the crash routine.
// Waits are in milliseconds; FuriWaitForever waits without limit.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FuriWaitForever 0xFFFFFFFFU

// Result of queue and other operations that can wait.
typedef enum {
    FuriStatusOk = 0,               // done
    FuriStatusError = -1,           // unspecified failure
    FuriStatusErrorTimeout = -2,    // the wait ran out
    FuriStatusErrorResource = -3,   // the resource is not available
    FuriStatusErrorParameter = -4,  // a parameter is wrong
    FuriStatusErrorNoMemory = -5,   // out of memory
    FuriStatusErrorISR = -6,        // not allowed in an interrupt
} FuriStatus;

// Options of furi_thread_flags_wait.
typedef enum {
    FuriFlagWaitAny = 0x00000000U,  // return when any of the flags is set
    FuriFlagWaitAll = 0x00000001U,  // return when all of the flags are set
    FuriFlagNoClear = 0x00000002U,  // leave the flags set on return
} FuriFlag;

// A flag result with bit 31 set is an error, never a set of flags.
#define FuriFlagError 0x80000000U
#define FuriFlagErrorUnknown 0xFFFFFFFFU
#define FuriFlagErrorTimeout 0xFFFFFFFEU
#define FuriFlagErrorResource 0xFFFFFFFDU
#define FuriFlagErrorParameter 0xFFFFFFFCU
#define FuriFlagErrorISR 0xFFFFFFFAU

// ---- Crash and assertions ----

// Halts the device with `message` (printed on the console) and never returns. Reached only through
// furi_crash, furi_check and furi_assert. Any context may call it.
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void __furi_crash(const char* message);

#define furi_crash(message) __furi_crash(message)

// Result check: halts with "furi_check failed\r\n" when `expr` is false.
#define furi_check(expr) \
    do { \
        if(!(expr)) __furi_crash("furi_check failed\r\n"); \
    } while(0)

// Precondition: halts with "furi_assert failed\r\n" when `expr` is false.
#define furi_assert(expr) \
    do { \
        if(!(expr)) __furi_crash("furi_assert failed\r\n"); \
    } while(0)

// ---- Threads and thread flags ----

typedef struct FuriThread FuriThread;
// Where thread flags are sent: one per thread, valid while the thread runs.
typedef void* FuriThreadId;
// A thread's body: runs once with the context; its result is kept for after the join.
typedef int32_t (*FuriThreadCallback)(void* context);

// A new, unstarted thread. Never null.
FuriThread* furi_thread_alloc(void);
// Releases a thread that was never started or has been joined.
void furi_thread_free(FuriThread* thread);
// Settings, each before furi_thread_start. The name is copied.
void furi_thread_set_name(FuriThread* thread, const char* name);
// Stack size in bytes (the device rounds it to words).
void furi_thread_set_stack_size(FuriThread* thread, size_t stack_size);
void furi_thread_set_context(FuriThread* thread, void* context);
void furi_thread_set_callback(FuriThread* thread, FuriThreadCallback callback);
// Starts the body on its own thread. The thread must have a callback and a stack size.
void furi_thread_start(FuriThread* thread);
// Waits until the body has returned. Returns true.
bool furi_thread_join(FuriThread* thread);
// The body's result, after the join.
int32_t furi_thread_get_return_code(FuriThread* thread);
// The id that thread flags are sent to; valid from furi_thread_start until the body returns.
FuriThreadId furi_thread_get_id(FuriThread* thread);
// The calling thread's id.
FuriThreadId furi_thread_get_current_id(void);

// Adds `flags` to the thread's flags and wakes it if it waits for them. Allowed in an interrupt.
// Returns the flags after the change, or a value with bit 31 set on error (unknown id).
uint32_t furi_thread_flags_set(FuriThreadId thread_id, uint32_t flags);
// Waits on the calling thread's own flags until any (FuriFlagWaitAny) or all (FuriFlagWaitAll) of
// `flags` are set, or `timeout` ms have passed. Returns the flags that were set when the wait ended
// and clears those of `flags` (unless FuriFlagNoClear). A result with bit 31 set is an error:
// FuriFlagErrorTimeout when the wait ran out. Example: flags 1|2, set 2 -> returns 2, clears 2.
uint32_t furi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// ---- Stream buffer: a byte FIFO from one writer to one reader ----

typedef struct FuriStreamBuffer FuriStreamBuffer;

// A FIFO of `size` bytes; a waiting reader wakes once `trigger_level` bytes are held.
FuriStreamBuffer* furi_stream_buffer_alloc(size_t size, size_t trigger_level);
void furi_stream_buffer_free(FuriStreamBuffer* stream_buffer);
// Copies up to `length` bytes in; with timeout 0 it never waits, and what does not fit is lost.
// Returns the number of bytes taken. Allowed in an interrupt with timeout 0.
size_t furi_stream_buffer_send(FuriStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout);
// Copies up to `length` bytes out, oldest first; waits up to `timeout` ms while empty.
// Returns the number of bytes copied, 0 when empty at the end of the wait.
size_t furi_stream_buffer_receive(FuriStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout);

// ---- Message queue: fixed-size messages, copied in and out ----

typedef struct FuriMessageQueue FuriMessageQueue;

// A FIFO of up to `msg_count` messages of `msg_size` bytes each.
FuriMessageQueue* furi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void furi_message_queue_free(FuriMessageQueue* instance);
// Copies one message in, waiting up to `timeout` ms while the queue is full.
// FuriStatusOk, or FuriStatusErrorTimeout / FuriStatusErrorResource when it did not fit in time.
FuriStatus furi_message_queue_put(FuriMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout);
// Copies the oldest message out, waiting up to `timeout` ms while the queue is empty.
// FuriStatusOk, or FuriStatusErrorTimeout (FuriStatusErrorResource for timeout 0) when none came;
// the destination is then untouched.
FuriStatus furi_message_queue_get(FuriMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t furi_message_queue_get_count(FuriMessageQueue* instance);

// ---- Value mutex: a lock bound to one value ----

typedef struct FuriMutex FuriMutex;
typedef struct {
    void* value;       // the guarded value
    size_t size;       // its size in bytes
    FuriMutex* mutex;  // the lock itself
} ValueMutex;

// Binds `value` (of `size` bytes) to a new lock. False when no lock could be made; the record is
// then unusable and needs no delete.
bool init_mutex(ValueMutex* valuemutex, void* value, size_t size);
// Takes the lock, waiting up to `timeout` ms (FuriWaitForever: no limit). Returns the value
// pointer with the lock held, or null when the wait ran out.
void* acquire_mutex(ValueMutex* valuemutex, uint32_t timeout);
// Releases the lock taken by acquire_mutex; `value` is the pointer it returned. Returns true.
bool release_mutex(ValueMutex* valuemutex, const void* value);
// Destroys the lock; nobody may hold it. Returns true.
bool delete_mutex(ValueMutex* valuemutex);

// ---- Records: shared services by name ----

#define RECORD_GUI "gui"
#define RECORD_NOTIFICATION "notification"

// The service object registered under `name`; every open is paired with a close of the same name.
void* furi_record_open(const char* name);
void furi_record_close(const char* name);

// ---- Log ----

typedef enum {
    FuriLogLevelDefault = 0,
    FuriLogLevelNone = 1,
    FuriLogLevelError = 2,
    FuriLogLevelWarn = 3,
    FuriLogLevelInfo = 4,
    FuriLogLevelDebug = 5,
    FuriLogLevelTrace = 6,
} FuriLogLevel;

// One log line at `level` under `tag`, printf-formatted; dropped when the level is above the
// log's current level. Any thread may call it.
void furi_log_print_format(FuriLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define FURI_LOG_E(tag, format, ...) furi_log_print_format(FuriLogLevelError, tag, format, ##__VA_ARGS__)
#define FURI_LOG_W(tag, format, ...) furi_log_print_format(FuriLogLevelWarn, tag, format, ##__VA_ARGS__)
#define FURI_LOG_I(tag, format, ...) furi_log_print_format(FuriLogLevelInfo, tag, format, ##__VA_ARGS__)
#define FURI_LOG_D(tag, format, ...) furi_log_print_format(FuriLogLevelDebug, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
