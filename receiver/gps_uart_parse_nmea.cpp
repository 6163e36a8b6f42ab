#include <notification/notification_messages.h>

#include "nmea/nmea.hpp"
#include "receiver/gps_uart.hpp"

namespace {

// Takes the state lock for one update of the fix and returns the record it guards (this one).
GpsUart* gps_uart_lock(GpsUart* gps_uart, ValueMutex** lock) {
    *lock = gps_uart->state_lock.load(std::memory_order_acquire);
    furi_assert(*lock != nullptr);
    GpsUart* guarded = static_cast<GpsUart*>(acquire_mutex(*lock, FuriWaitForever));
    furi_check(guarded == gps_uart);
    return guarded;
}

// Each sentence kind in its own function (never inlined into the other), so that the worker's
// stack holds one parsed record at a time.
__attribute__((noinline)) void gps_uart_handle_gga(GpsUart* gps_uart, const char* line) {
    nmea_gga gga;
    if(!nmea_parse_gga(&gga, line)) return;
    float latitude = nmea_coord_degrees(gga.latitude);
    float longitude = nmea_coord_degrees(gga.longitude);
    float altitude = nmea_scaled_value(gga.altitude);

    ValueMutex* lock;
    GpsFix* fix = &gps_uart_lock(gps_uart, &lock)->fix;
    fix->latitude = latitude;
    fix->longitude = longitude;
    fix->altitude = altitude;
    fix->altitude_unit = gga.altitude_units;
    fix->satellites = gga.satellites_tracked;
    fix->fix_hours = gga.time.hours;
    fix->fix_minutes = gga.time.minutes;
    fix->fix_seconds = gga.time.seconds;
    release_mutex(lock, gps_uart);

    // Waits until the notification service has taken the blink; the lock is free meanwhile.
    notification_message_block(gps_uart->notifications, &sequence_blink_magenta_10);
}

__attribute__((noinline)) void gps_uart_handle_rmc(GpsUart* gps_uart, const char* line) {
    nmea_rmc rmc;
    if(!nmea_parse_rmc(&rmc, line)) return;
    float latitude = nmea_coord_degrees(rmc.latitude);
    float longitude = nmea_coord_degrees(rmc.longitude);
    float speed = nmea_scaled_value(rmc.speed);
    float course = nmea_scaled_value(rmc.course);

    ValueMutex* lock;
    GpsFix* fix = &gps_uart_lock(gps_uart, &lock)->fix;
    fix->latitude = latitude;
    fix->longitude = longitude;
    fix->speed = speed;
    fix->course = course;
    fix->fix_hours = rmc.time.hours;
    fix->fix_minutes = rmc.time.minutes;
    fix->fix_seconds = rmc.time.seconds;
    release_mutex(lock, gps_uart);

    notification_message_block(gps_uart->notifications, &sequence_blink_green_10);
}

}  // namespace

void gps_uart_parse_nmea(GpsUart* gps_uart, const char* line) {
    furi_assert(gps_uart != nullptr);
    switch(nmea_sentence_id(line, false)) {
    case NMEA_KIND_GGA:
        gps_uart_handle_gga(gps_uart, line);
        break;
    case NMEA_KIND_RMC:
        gps_uart_handle_rmc(gps_uart, line);
        break;
    default:
        // Every other kind, well-formed or not, is dropped without a trace.
        break;
    }
}
