// The app's manifest holds the values the loader starts it with, and the icon as pixels.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/app_test_support.hpp"

namespace {

TEST(Manifest, Read_GivesTheAppsFixedValues) {
    app_test::Manifest manifest;
    std::string error;
    ASSERT_TRUE(app_test::manifest_read(app_test::manifest_path(), &manifest, &error)) << error;
    const std::map<std::string, std::string> expected = {
        {"manifest_version", "1"}, {"name", "GPS"},   {"app_version", "1"}, {"stack_size", "1024"},
        {"api_version", "11.5"},   {"target", "7"},   {"icon", ""},
    };
    EXPECT_EQ(manifest.entries, expected);
}

TEST(Manifest, Icon_IsTheMapPin) {
    app_test::Manifest manifest;
    std::string error;
    ASSERT_TRUE(app_test::manifest_read(app_test::manifest_path(), &manifest, &error)) << error;
    // Ten rows from the top, '#' a set pixel: a round head with a hole, narrowing to a point.
    const std::vector<std::string> pin = {
        "...####...", "..######..", ".########.", ".###..###.", ".###..###.",
        ".########.", "..######..", "...####...", "...####...", "....##....",
    };
    EXPECT_EQ(manifest.icon, pin);
}

}  // namespace
