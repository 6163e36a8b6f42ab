#pragma once
// The path one line takes in the app's sentence handler, without the fix record, the lock and
// the LED: identify the line; for RMC and GGA parse it and convert the numbers. Shared by the
// benchmark and the instruction-count driver so both measure the same code.

struct nmea_path_fix {
  float latitude;
  float longitude;
  float speed;
  float course;
  float altitude;
  char altitude_unit;
  int satellites;
  int hours;
  int minutes;
  int seconds;
};

// Runs the path on one NUL-terminated line; true when the line updated `fix`. Not inlined, so
// an instruction counter can collect exactly this call and what it calls.
extern "C" bool nmea_path_line(const char* line, nmea_path_fix* fix);
