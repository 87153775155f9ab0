#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/regional.h"

namespace testsupport {

// Regional settings that differ from the defaults only in the decimal separator.
inline platform::RegionalSettings WithSeparator(char separator) {
    platform::RegionalSettings rs;
    rs.decimalSeparator = separator;
    return rs;
}

// The text that a conversion error quotes: "," and "." become the separator.
inline std::string WithSeparatorIn(std::string text, char separator) {
    for (char& ch : text)
        if (ch == ',' || ch == '.') ch = separator;
    return text;
}

// A text and what a reader of numbers makes of it.
struct ConversionCase {
    const char* text;
    std::optional<double> value;  // none: the text does not convert
    const char* quoted;           // the text an error quotes; null: any error will do
};

// Runs one case under a separator: the value, or the conversion error with its message.
template <typename Convert>
void ExpectConversion(const ConversionCase& c, char separator, Convert convert) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" separator " + separator);
    try {
        const double value = convert(c.text, WithSeparator(separator));
        if (c.value) {
            EXPECT_DOUBLE_EQ(value, *c.value);
        } else {
            ADD_FAILURE() << "converted to " << value;
        }
    } catch (const platform::ConvertError& e) {
        if (c.value) {
            ADD_FAILURE() << "conversion error: " << e.what();
        } else if (c.quoted) {
            EXPECT_EQ(std::string(e.what()), "'" + WithSeparatorIn(c.quoted, separator) +
                                                 "' is not a valid floating point value");
        }
    } catch (const std::exception& e) {
        if (c.value || c.quoted) ADD_FAILURE() << "unexpected error: " << e.what();
    }
}

}  // namespace testsupport
