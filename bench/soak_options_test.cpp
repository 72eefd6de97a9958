/*
 * Runs the option parser and the kept-layer choice over tables of cases. Accepted command lines
 * are compared as whole option structs, refused ones by a piece of the error text, and layer
 * counts by the exact list they give. The failure output includes the arguments or the count, so a
 * broken row can be found without a debugger.
 */
#include "soak_options.h"

#include <gtest/gtest.h>

namespace vantrel::bench {
namespace {

using Args = std::vector<std::string>;

// A row's function changes only the fields its arguments should set, starting from a default
// SoakOptions. Comparing the whole struct therefore also catches an option that disturbs a field
// it has no business with.
TEST(SoakOptions, ReadsEveryOption) {
    const struct {
        Args args;
        void (*expect)(SoakOptions&);
    } cases[] = {
        {{}, [](SoakOptions&) {}},
        {{"--minutes", "0.5", "--sample-seconds", "2", "--warmup-seconds", "0"},
         [](SoakOptions& o) {
             o.minutes = 0.5;
             o.sample_seconds = 2;
             // Zero is allowed for the warmup, though the sample interval must be at least 1.
             o.warmup_seconds = 0;
         }},
        {{"--midi", "--keep", "/tmp/k"},
         [](SoakOptions& o) {
             o.midi = true;
             o.keep = "/tmp/k";
         }},
        {{"--canvas", "320x180", "--layers", "1", "--midi"},
         [](SoakOptions& o) {
             o.canvas = CanvasSize{320, 180};
             o.layers = 1;
             o.midi = true;
         }},
        {{"--show", "--midi", "--minutes", "60"},
         [](SoakOptions& o) {
             o.show = true;
             o.midi = true;
             o.minutes = 60;
         }},
        {{"--show", "--devices", "--midi", "--canvas", "320x180"},
         [](SoakOptions& o) {
             o.show = true;
             o.devices = true;
             o.midi = true;
             o.canvas = CanvasSize{320, 180};
         }},
        {{"--canvas", "8192x16"},
         [](SoakOptions& o) {
             // Both limits are inclusive: 8192 is the largest side and 16 the smallest.
             o.canvas = CanvasSize{8192, 16};
         }},
        {{"--press-to-action", "2.78,16.57", "--osc-launch"},
         [](SoakOptions& o) {
             o.osc_launch = true;
             // The option comes before the --osc-launch it depends on, which passes because that
             // dependency is tested after the loop. Exact comparison of the doubles works because
             // the text and the literal round to the same value.
             o.press_to_action = PressToAction{2.78, 16.57};
         }},
        {{"--osc-launch", "--press-to-action", "3,3"},
         [](SoakOptions& o) {
             o.osc_launch = true;
             // A worst equal to the median is still valid.
             o.press_to_action = PressToAction{3, 3};
         }},
    };
    for (const auto& c : cases) {
        SoakOptions expected;
        c.expect(expected);
        std::string why;
        const auto got = parse_soak_options(c.args, &why);
        // This has to be an ASSERT, since the next check dereferences got.
        ASSERT_TRUE(got) << testing::PrintToString(c.args) << ": " << why;
        EXPECT_EQ(*got, expected) << testing::PrintToString(c.args);
    }
}

// A value read only as far as it parses would run a different show than the
// one asked for, so anything short of the whole value is refused.
TEST(SoakOptions, RefusesWhatItCannotReadWhole) {
    // The canvas width 4294967616 is 2^32 + 320, so it would look like a valid 320 if it wrapped
    // to 32 bits instead of being refused as an overflow. Near the end come rows whose values are
    // fine by themselves, such as "1,2" without --osc-launch, and which fail only in the checks
    // between options.
    const struct {
        Args args;
        const char* says;
    } cases[] = {
        {{"--minutes"}, "--minutes needs a value"},
        {{"--minutes", "abc"}, "not a positive number"},
        {{"--minutes", "10m"}, "not a positive number"},
        {{"--minutes", "0"}, "not a positive number"},
        {{"--minutes", "-1"}, "not a positive number"},
        {{"--minutes", "inf"}, "not a positive number"},
        {{"--minutes", "nan"}, "not a positive number"},
        {{"--sample-seconds", "0"}, "at least 1"},
        {{"--sample-seconds", "1.5"}, "at least 1"},
        {{"--warmup-seconds", "-3"}, "not a whole number"},
        {{"--keep", ""}, "no folder"},
        {{"--canvas", "320"}, "WIDTHxHEIGHT"},
        {{"--canvas", "320x"}, "WIDTHxHEIGHT"},
        {{"--canvas", "x180"}, "WIDTHxHEIGHT"},
        {{"--canvas", "320x180x2"}, "WIDTHxHEIGHT"},
        {{"--canvas", "320X180"}, "WIDTHxHEIGHT"},
        {{"--canvas", " 320x180"}, "WIDTHxHEIGHT"},
        {{"--canvas", "15x180"}, "WIDTHxHEIGHT"},
        {{"--canvas", "320x8193"}, "WIDTHxHEIGHT"},
        {{"--canvas", "-320x180"}, "WIDTHxHEIGHT"},
        {{"--canvas", "4294967616x180"}, "WIDTHxHEIGHT"},
        {{"--layers", "0"}, "1 to 4"},
        {{"--layers", "5"}, "1 to 4"},
        {{"--layers", "one"}, "1 to 4"},
        {{"--osc-launch", "--press-to-action", "2.78"}, "MEDIAN,WORST"},
        {{"--osc-launch", "--press-to-action", "5,2"}, "worst >= median"},
        {{"--osc-launch", "--press-to-action", "-1,2"}, "MEDIAN,WORST"},
        {{"--osc-launch", "--press-to-action", "1,nan"}, "MEDIAN,WORST"},
        {{"--osc-launch", "--press-to-action", "1,2,3"}, "MEDIAN,WORST"},
        {{"--press-to-action", "1,2"}, "adds to the --osc-launch figures"},
        {{"--press-to-action", "1,2", "--midi"}, "adds to the --osc-launch figures"},
        {{"--midi", "--osc-launch"}, "press the same pads"},
        {{"--devices", "--midi"}, "joins the --show"},
        {{"--frames", "3"}, "unknown option --frames"},
        {{"10"}, "10 needs a value"},
    };
    for (const auto& c : cases) {
        // A fresh string for each row, so a message left by an earlier row cannot satisfy the
        // search below.
        std::string why;
        EXPECT_FALSE(parse_soak_options(c.args, &why)) << testing::PrintToString(c.args);
        // A substring is enough because the full message starts with the option and its value, as
        // in "--minutes 10m: not a positive number of minutes".
        EXPECT_NE(why.find(c.says), std::string::npos)
            << testing::PrintToString(c.args) << " said: " << why;
    }
}

TEST(SoakOptions, KeepsThePressedLayerWhateverTheCount) {
    // Indexes are 0-based, so the pressed layer 4 appears as 3 in each row, even at a count of 1,
    // where it is the only one kept. The order matters too, as vectors compare element by element.
    const struct {
        int count;
        std::vector<size_t> kept;
    } cases[] = {
        {1, {3}},
        {2, {0, 3}},
        {3, {0, 1, 3}},
        {4, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(kept_layers(c.count), c.kept) << c.count;
}

}  // namespace
}  // namespace vantrel::bench
