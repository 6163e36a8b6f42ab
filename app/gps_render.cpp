#include <stdio.h>

#include <furi.h>
#include <gui/canvas.h>

#include "app/gps_app.hpp"
#include "receiver/gps_uart.hpp"

namespace {

// How long a redraw waits for the state lock before it gives up: the worker holds the lock only
// for one sentence's update, and the next redraw comes at most 100 ms later.
constexpr uint32_t kStateLockWaitMs = 25;

// Three bands on the 128 x 64 screen, each a label line above a value line: latitude and
// longitude; course, speed and altitude; satellites and fix time. Every text is centred on x with
// its baseline on y.
struct ScreenText {
    const char* label;
    uint8_t x;
    uint8_t label_y;
    uint8_t value_y;
};

enum ScreenField { Latitude, Longitude, Course, Speed, Altitude, Satellites, FixTime, FieldCount };

constexpr ScreenText kScreen[FieldCount] = {
    {"Latitude", 32, 8, 18},
    {"Longitude", 96, 8, 18},
    {"Course", 21, 30, 40},
    {"Speed", 64, 30, 40},
    {"Altitude", 107, 30, 40},
    {"Satellites", 32, 52, 62},
    {"Last Fix", 96, 52, 62},
};

// The unit letter as shown: ASCII capitals lowered, everything else (NUL included) as it is. No
// locale: the same on every host.
char unit_shown(char unit) {
    if(unit >= 'A' && unit <= 'Z') return static_cast<char>(unit - 'A' + 'a');
    return unit;
}

void draw_value(Canvas* canvas, ScreenField field, const char* text) {
    canvas_draw_str_aligned(
        canvas, kScreen[field].x, kScreen[field].value_y, AlignCenter, AlignBottom, text);
}

}  // namespace

// Runs on the GUI thread. Must not wait long for the lock: a skipped redraw is harmless.
void render_callback(Canvas* canvas, void* context) {
    ValueMutex* state_lock = static_cast<ValueMutex*>(context);
    const GpsUart* gps_uart = static_cast<const GpsUart*>(acquire_mutex(state_lock, kStateLockWaitMs));
    if(gps_uart == nullptr) return;
    const GpsFix& fix = gps_uart->fix;

    canvas_set_font(canvas, FontPrimary);
    for(const ScreenText& text : kScreen) {
        canvas_draw_str_aligned(canvas, text.x, text.label_y, AlignCenter, AlignBottom, text.label);
    }

    canvas_set_font(canvas, FontSecondary);
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(fix.latitude));
    draw_value(canvas, Latitude, buffer);
    snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(fix.longitude));
    draw_value(canvas, Longitude, buffer);
    snprintf(buffer, sizeof(buffer), "%.1f", static_cast<double>(fix.course));
    draw_value(canvas, Course, buffer);
    snprintf(buffer, sizeof(buffer), "%.2f kn", static_cast<double>(fix.speed));
    draw_value(canvas, Speed, buffer);
    snprintf(buffer, sizeof(buffer), "%.1f %c", static_cast<double>(fix.altitude),
             unit_shown(fix.altitude_unit));
    draw_value(canvas, Altitude, buffer);
    snprintf(buffer, sizeof(buffer), "%d", fix.satellites);
    draw_value(canvas, Satellites, buffer);
    snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d UTC", fix.fix_hours, fix.fix_minutes,
             fix.fix_seconds);
    draw_value(canvas, FixTime, buffer);

    release_mutex(state_lock, gps_uart);
}
