// The receiver's share of the sentence path: the line assembly over the bundled recordings (bytes
// per second, in receives of chosen sizes as the worker makes them), and the sentence handler
// per line on the desktop host (state lock and LED request included, LED delays not waited).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_desktop/desktop.hpp"
#include "receiver/gps_uart.hpp"

namespace {

std::string recordings() {
    std::string bytes;
    for(const char* name : {"bt451.log", "jl-micro-jlt.log", "nl2008u.log", "quectel-L70.log",
                            "ublox-lea-5q.log"}) {
        std::ifstream in(std::string(GPS_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

// All recordings through rx_buffer in receives of state.range(0) bytes (at most the room left).
void BM_gps_uart_take_line(benchmark::State& state) {
    const std::string bytes = recordings();
    const size_t receive = static_cast<size_t>(state.range(0));
    char rx_buffer[1024];
    size_t lines_taken = 0;
    for(auto _ : state) {
        GpsUartLines lines;
        for(size_t offset = 0; offset < bytes.size();) {
            size_t n = std::min({receive, gps_uart_line_capacity - lines.rx_length,
                                 bytes.size() - offset});
            std::memcpy(rx_buffer + lines.rx_length, bytes.data() + offset, n);
            lines.rx_length += n;
            offset += n;
            while(char* line = gps_uart_take_line(rx_buffer, &lines)) {
                benchmark::DoNotOptimize(line);
                lines_taken++;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    benchmark::DoNotOptimize(lines_taken);
}
BENCHMARK(BM_gps_uart_take_line)->Arg(1)->Arg(64)->Arg(1023);

// One line per iteration through the handler, the recordings cycled line by line.
void BM_gps_uart_parse_nmea(benchmark::State& state) {
    desktop::reset();
    desktop::notification_set_paced(false);
    std::vector<std::string> lines;
    const std::string bytes = recordings();
    for(size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(bytes.substr(start, end - start));
    }
    GpsUart record{};
    record.notifications = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
    ValueMutex lock;
    if(!init_mutex(&lock, &record, sizeof record)) {
        state.SkipWithError("no lock");
        return;
    }
    record.state_lock.store(&lock);
    size_t next = 0;
    for(auto _ : state) {
        gps_uart_parse_nmea(&record, lines[next].c_str());
        next = next + 1 == lines.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(record.fix);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    delete_mutex(&lock);
    furi_record_close(RECORD_NOTIFICATION);
    desktop::reset();
}
BENCHMARK(BM_gps_uart_parse_nmea);

}  // namespace

BENCHMARK_MAIN();
