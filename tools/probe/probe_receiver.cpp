// The receiver's worker linked as the device would link it, so that the report sees the C
// library functions it calls (memchr, memmove) with their code. The firmware services it calls
// have no code here: the image is linked with them unresolved and is never run; the report counts
// each at the frame given in its table of host frames.

#include "receiver/gps_uart.hpp"

int main() { return static_cast<int>(gps_uart_worker(nullptr)); }
