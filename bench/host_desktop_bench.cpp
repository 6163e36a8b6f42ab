// The desktop host's byte path, as the receiver uses it: per received byte one hook call on the
// interrupt thread, one non-waiting stream send and one thread flag set; a worker that waits on its
// flags and drains the stream. Measured with the real clock, so the figures are the host's speed.

#include <benchmark/benchmark.h>

#include <furi.h>
#include <furi_hal.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host_desktop/desktop.hpp"

namespace {

constexpr uint32_t kStop = 1;
constexpr uint32_t kData = 2;

struct Pipe {
    FuriStreamBuffer* stream = nullptr;
    FuriThread* worker = nullptr;
    FuriThreadId worker_id = nullptr;
    alignas(64) std::atomic<uint64_t> bytes{0};  // the worker's, away from what the hook reads
    std::atomic<uint64_t> lines{0};
};

// Drains like the receiver's worker: up to 1023 bytes a receive, lines cut at line feeds.
int32_t worker_body(void* context) {
    auto* pipe = static_cast<Pipe*>(context);
    char buffer[1024];
    for(;;) {
        const uint32_t flags = furi_thread_flags_wait(kStop | kData, FuriFlagWaitAny, FuriWaitForever);
        furi_check(!(flags & FuriFlagError));
        if(flags & kStop) return 0;
        size_t n;
        while((n = furi_stream_buffer_receive(pipe->stream, buffer, 1023, 0)) > 0) {
            uint64_t lines = 0;
            for(size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
            pipe->lines.fetch_add(lines, std::memory_order_relaxed);
            pipe->bytes.fetch_add(n, std::memory_order_relaxed);
        }
    }
}

void hook(UartIrqEvent event, uint8_t data, void* context) {
    auto* pipe = static_cast<Pipe*>(context);
    if(event != UartIrqEventRXNE) return;
    furi_stream_buffer_send(pipe->stream, &data, 1, 0);
    furi_thread_flags_set(pipe->worker_id, kData);
}

void start(Pipe* pipe) {
    pipe->stream = furi_stream_buffer_alloc(5120, 1);
    pipe->worker = furi_thread_alloc();
    furi_thread_set_name(pipe->worker, "GpsUartWorker");
    furi_thread_set_stack_size(pipe->worker, 1024);
    furi_thread_set_context(pipe->worker, pipe);
    furi_thread_set_callback(pipe->worker, worker_body);
    furi_thread_start(pipe->worker);
    pipe->worker_id = furi_thread_get_id(pipe->worker);
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, hook, pipe);
}

void stop(Pipe* pipe) {
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    furi_thread_flags_set(pipe->worker_id, kStop);
    furi_thread_join(pipe->worker);
    furi_thread_free(pipe->worker);
    furi_stream_buffer_free(pipe->stream);
}

std::string recording(size_t at_least) {
    std::ifstream in(std::string(GPS_SOURCE_DIR) + "/samples/nl2008u.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string one = s.str();
    std::string all;
    while(all.size() < at_least) all += one;
    return all;
}

// The hook path alone, on the calling thread: stream send and flag set per byte, the worker
// draining concurrently. Nothing is lost only if the worker keeps up; the figure is the cost.
void BM_HookPerByte(benchmark::State& state) {
    desktop::reset();
    Pipe pipe;
    start(&pipe);
    uint8_t byte = 'x';
    for(auto _ : state) {
        hook(UartIrqEventRXNE, byte, &pipe);
        benchmark::DoNotOptimize(byte);
    }
    state.SetItemsProcessed(state.iterations());
    stop(&pipe);
    desktop::reset();
}
BENCHMARK(BM_HookPerByte);

// A recording through the whole host path with "as fast as the receiver drains" pacing: the wire,
// the interrupt thread, the hook, the stream, the flags, the worker. Nothing may be lost.
void BM_WireMaxPacing(benchmark::State& state) {
    const std::string bytes = recording(4 << 20);
    char path[] = "/tmp/gps_bench_wireXXXXXX";
    const int fd = mkstemp(path);
    if(fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    close(fd);
    uint64_t lines = 0;
    for(auto _ : state) {
        desktop::reset();
        Pipe pipe;
        start(&pipe);
        std::string error;
        if(!desktop::wire_open_file(path, {desktop::Pacing::Max, 1.0}, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        while(!desktop::wire_finished() || pipe.bytes.load() < bytes.size()) {
            if(getenv("POLL")) usleep(1000); else desktop::wait_idle();
        }
        lines += pipe.lines.load();
        stop(&pipe);
        desktop::reset();
    }
    std::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WireMaxPacing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
