/*
 * Checks CalibrationDifference, which returns the percentage by which the measured value falls
 * short of the file value, relative to the file value, and the MathError kinds it raises when that
 * ratio cannot be formed.
 */
#include "calibration/calcheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/errors.h"

namespace {

TEST(CalibrationDifference, Table) {
    const struct {
        double fileValue;
        double measured;
        std::optional<double> difference;  // none: an arithmetic error
        const char* kind;
    } cases[] = {
        {12.5, 12.25, 2, nullptr},
        {800, 799, 0.125, nullptr},  // shown as 0.13
        {12.5, 13, -4, nullptr},
        {12.5, 12.5, 0, nullptr},
        {-5, -4, 20, nullptr},
        // The subtraction alone would overflow a double; the result does not.
        {1e308, -1e308, 200, nullptr},
        {1e-300, 1e300, std::nullopt, "EOverflow"},
        {0, 5, std::nullopt, "EZeroDivide"},
        {0, 0, std::nullopt, "EZeroDivide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileValue) + " against " + std::to_string(c.measured));
        try {
            // Every case fits (file − measured) / file × 100. For example, 12.5 against 12.25
            // gives 0.25 / 12.5 × 100 = 2, and a measured value above the file value gives a
            // negative result.
            const double difference = calibration::CalibrationDifference(c.fileValue, c.measured);
            ASSERT_TRUE(c.difference) << "gave " << difference;
            EXPECT_DOUBLE_EQ(difference, *c.difference);
        } catch (const platform::MathError& e) {
            // A case that expects a number must not reach here. A file value of 0 gives
            // EZeroDivide even when the measured value is also 0.
            ASSERT_FALSE(c.difference) << e.what();
            EXPECT_EQ(e.Kind(), c.kind);
        }
    }
}

}  // namespace
