#pragma once
// Hardware layer of the Flipper Zero firmware: the console and the serial ports.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FuriHalUartIdUSART1 = 0,  // serial port 0, the one the system console uses
    FuriHalUartIdLPUART1 = 1,
} FuriHalUartId;

typedef enum {
    UartIrqEventRXNE = 0,  // a byte was received
    UartIrqEventIDLE = 1,  // the line went idle after bytes
} UartIrqEvent;

// Receive hook: runs inside the receive interrupt, once per event; for UartIrqEventRXNE `data` is
// the byte. It must never block.
typedef void (*FuriHalUartIrqCallback)(UartIrqEvent event, uint8_t data, void* context);

// The system console stops using serial port 0 (disable) or starts again (enable).
void furi_hal_console_disable(void);
void furi_hal_console_enable(void);

// Installs `callback` as the receive hook of port `channel` with `context`; null removes it, after
// which no hook runs. Bytes that arrive with no hook installed are lost.
void furi_hal_uart_set_irq_cb(FuriHalUartId channel, FuriHalUartIrqCallback callback, void* context);
// Sets the baud rate of port `channel` (8N1 framing: 10 bits a byte). Example: 9600 -> 960 bytes/s.
void furi_hal_uart_set_br(FuriHalUartId channel, uint32_t baud);

#ifdef __cplusplus
}
#endif
