# Build flags as INTERFACE targets: a library links the sets it needs, PRIVATE.

# Device code: the same sources build for the Flipper's Cortex-M4, so no exceptions, no RTTI,
# and one section per function so the linker can drop what is not called.
add_library(gps_device_flags INTERFACE)
target_compile_options(gps_device_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -ffunction-sections -fdata-sections)

# Warnings, as errors, for everything the project writes itself.
add_library(gps_warnings INTERFACE)
target_compile_options(gps_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wdouble-promotion -Werror)

if(GPS_SANITIZE)
  add_compile_options(-fsanitize=${GPS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${GPS_SANITIZE})
  # Host threads get a bigger stack floor under sanitizers (their frames carry redzones).
  add_compile_definitions(GPS_SANITIZED=1)
endif()
